// Feeds arbitrary text to the dataset's readers of outside text: the "?"
// marker rewrite of provider statements, the ORDER BY reading of the default
// order, the simple-literal test of default expressions, the conditions'
// text form and the updater's reading of parameter names. None may crash,
// hang or overflow; the rewrite changes nothing but its markers, conditions
// read back as they were written and leave the base SQL as it was, and a
// parameter name resolves only to a field of the dataset or its master.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/ComponentsStartUp.h"
#include "components/DBAccess.h"
#include "components/DBAccessDataSetProvider.h"
#include "platform/Exceptions.h"
#include "provider/CRProps.h"
#include "tests/components/support/TestConnection.h"
#include "tests/support/TestProvider.h"

using namespace varnoth;

namespace {

test::TestServer Server;

// Answers the rows a run returned, as a provider command does.
class TFuzzCommand : public test::TTestCommand {
 public:
  bool GetProp(Integer Prop, Variant& Value) override {
    if (Prop != prRowsProcessed) return TTestCommand::GetProp(Prop, Value);
    Value = FResult.Count();
    return true;
  }
};

class TFuzzRecordSet : public test::TTestRecordSet {
 public:
  void CreateCommand() override {
    SetCommand(new TFuzzCommand());
    SetServer(&Server);
  }
};

class TFuzzConnection : public test::TTestDAConnection {
 public:
  using TTestDAConnection::TTestDAConnection;
  TCRRecordSetClass GetIRecordSetClass() override { return &ClassFactory<TCRRecordSet, TFuzzRecordSet>; }
};

// A master and a detail open on canned rows; the detail's fields have names
// that look like the prefixes and numbers a parameter name may carry.
struct TFixture {
  TFuzzConnection* Connection = nullptr;
  TCustomDADataSet* Master = nullptr;
  TCustomDADataSet* Detail = nullptr;
  TDataSource* Source = nullptr;
  TDADataSetUpdater* Updater = nullptr;
  // Closed: its conditions change its SQL text only.
  TCustomDADataSet* Plain = nullptr;

  TFixture() {
    Server.LogFetches = false;
    Server.Responder = [](const String& SQL, const std::vector<Variant>&) {
      test::TestResult result;
      if (SQL.find("FROM m") != String::npos) {
        result.Columns = {{.Name = "ID", .DataType = dtInt32, .Table = "m"},
                          {.Name = "NAME", .DataType = dtString, .Length = 20, .Table = "m"}};
        result.Rows = {{Variant(1), Variant(String("m"))}};
      } else {
        result.Columns = {{.Name = "ID", .DataType = dtInt32, .Table = "d"},
                          {.Name = "OLD_NAME", .DataType = dtString, .Length = 20, .Table = "d"},
                          {.Name = "NAME", .DataType = dtString, .Length = 20, .Table = "d"},
                          {.Name = "MAS_ID", .DataType = dtInt32, .Table = "d"},
                          {.Name = "2", .DataType = dtInt32, .Table = "d"}};
        result.Rows = {{Variant(1), Variant(String("o")), Variant(String("n")), Variant(1), Variant(2)}};
      }
      return result;
    };
    Connection = NewObject<TFuzzConnection>(nullptr);
    Master = NewObject<TCustomDADataSet>(nullptr);
    Master->SetConnection(Connection);
    Master->SetSQLText("SELECT ID, NAME FROM m");
    Master->Open();
    Source = new TDataSource(nullptr);
    Source->SetDataSet(Master);
    Detail = NewObject<TCustomDADataSet>(nullptr);
    Detail->SetConnection(Connection);
    Detail->SetSQLText("SELECT * FROM d");
    Detail->Open();
    Detail->SetMasterSource(Source);
    Detail->CheckDataSetService();
    Updater = dynamic_cast<TDADataSetUpdater*>(Detail->TMemDataSet::DataSetService()->Updater());
    if (!Updater) __builtin_trap();
    Plain = NewObject<TCustomDADataSet>(nullptr);
    Plain->SetConnection(Connection);
    Plain->SetSQLText("SELECT a, b FROM t WHERE x = 1 ORDER BY a");
  }
};

TFixture* Fixture = nullptr;

// The text form read, written and read again gives the same conditions;
// applied and withdrawn, or refused, they leave the dataset's SQL as it was.
void Conditions(const String& text) {
  TCustomDADataSet* ds = Fixture->Plain;
  TDAConditions& conditions = ds->Conditions();
  const String base = ds->SQL().Text();
  conditions.SetText(text);
  const String written = conditions.GetText();
  const Integer count = conditions.Count();
  conditions.SetText(written);
  if (conditions.Count() != count || conditions.GetText() != written) __builtin_trap();
  try {
    conditions.Enable();
    conditions.Disable();
  } catch (const Exception&) {
    // Refused by the SQL lexer: the list stays off.
    if (conditions.Enabled()) __builtin_trap();
  }
  if (ds->SQL().Text() != base) __builtin_trap();
  conditions.Clear();
}

// A parameter name resolves to a field of the detail, or of the master for
// MAS_, and gives back what is left of it after its prefixes.
void ParamName(const String& text) {
  String name = text;
  bool old = false;
  bool master = false;
  Integer fieldNo = -2;
  TField* field = Fixture->Updater->FieldByParamName(name, old, fieldNo, master);
  if (name.size() > text.size() || text.compare(text.size() - name.size(), name.size(), name) != 0)
    __builtin_trap();
  if (fieldNo < -1) __builtin_trap();
  if (field && field->DataSet() != (master ? static_cast<TDataSet*>(Fixture->Master) : Fixture->Detail))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUpComponents();
  Fixture = new TFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const String text(reinterpret_cast<const char *>(data + 1), size - 1);
  // A lexer may refuse a character with its error: that is an answer, not a
  // fault.
  try {
    switch (data[0] % 5) {
    case 0: {
      int n = 0;
      const String out = ReplaceQuestionMarkers(text, &TSQLParser::Create, &n);
      // Each marker grows by the digits of its number; nothing else changes
      // length.
      size_t grown = 0;
      for (int i = 1; i <= n; ++i)
        grown += std::to_string(i).size();
      if (out.size() != text.size() + grown)
        __builtin_trap();
      if (n == 0 && out != text)
        __builtin_trap();
      break;
    }
    case 1: {
      static const std::vector<String> defs = {"ID", "NAME", "desc", "1"};
      String fields, desc;
      ReadDefaultOrder(
          text,
          [](const String &name) {
            for (const String &d : defs)
              if (d == name)
                return true;
            return false;
          },
          [](int i) {
            return i < static_cast<int>(defs.size())
                       ? defs[static_cast<size_t>(i)]
                       : String();
          },
          fields, desc);
      break;
    }
    case 3:
      Conditions(text);
      break;
    case 4:
      ParamName(text);
      break;
    default: {
      TSQLParser parser("");
      parser.OmitBlank = true;
      parser.OmitComment = true;
      String value;
      ExtractSimpleDefault(parser, text, (data[0] & 4) != 0, value);
      if (value.size() > text.size())
        __builtin_trap();
      break;
    }
    }
  } catch (const Exception &) {
    // A refused text ("Condition %s not found", a lexer's error) is an answer.
  }
  return 0;
}
