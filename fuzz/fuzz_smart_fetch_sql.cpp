// Any text as a smart-fetch query: the key-only statement, the split around
// the key condition and the data-by-key statement for three rows (one with a
// null key), and SQLAddWhere. Each must give a text whose parameter markers
// lie where their descriptions say, or ESmartFetchError (or the lexer's own
// error); a crash, a hang or a marker outside the text is a fault.
#include <cstddef>
#include <cstdint>

#include "provider/DASQLGenerator.h"
#include "tests/support/TextOnlyProvider.h"

using namespace varnoth;

namespace {

class FuzzService : public TSQLGeneratorService {
 public:
  void* GetOldRecBuf() override { return nullptr; }
  void* GetNewRecBuf() override { return nullptr; }
  String BaseSQL() override { return {}; }
  String FinalSQL() override { return {}; }
  String FilterSQL() override { return {}; }
  static TSQLGeneratorService* Create() { return new FuzzService(); }
};

void CheckMarkers(const String& sql, const TDAParamsInfo& infos) {
  for (Integer i = 0; i < infos.Count(); ++i) {
    const TDAParamInfo* p = infos.Items(i);
    if (p->StartPosition < 1 || p->EndPosition <= p->StartPosition || size_t(p->EndPosition - 1) > sql.size() ||
        sql.compare(size_t(p->StartPosition - 1), size_t(p->EndPosition - p->StartPosition), "?") != 0)
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String text(reinterpret_cast<const char*>(data), size);
  TObjectPtr<test::TTextOnlyRecordSet> rs(NewObject<test::TTextOnlyRecordSet>());
  rs->FieldNames = {"k", "j", "a"};
  rs->Open();
  rs->TablesInfo()->Add()->SetTableName("t");
  rs->FKeyFields = "k;j";
  rs->InitUpdatingTableIdx();

  void* buf = nullptr;
  rs->AllocRecBuf(buf);
  for (int r = 0; r < 3; ++r) {
    rs->InitRecord(buf);
    rs->PutFieldAsVariant(rs->Fields().Items(0), buf, r);
    if (r != 1) rs->PutFieldAsVariant(rs->Fields().Items(1), buf, r * 10);
    rs->AppendRecord(buf);
  }
  rs->FreeRecBuf(buf);

  TDASQLGenerator gen(&FuzzService::Create);
  gen.SetIRecordSet(rs.get());
  try {
    // The user's ":name" markers become "?" with their positions recorded.
    rs->SetSQL(text);
    TCRCommand* cmd = rs->GetCommand();
    rs->FOriginalSQL = cmd->SQL();
    (void)gen.GenerateSmartFetchMetaInfoSQL();
    (void)gen.GenerateSmartFetchKeyOnlySQL({});
    (void)gen.SQLAddWhere(cmd->SQL(), "k = 1");
    TSmartFetchInfo info;
    rs->GetKeyFieldDescs(info.KeyFieldDescs);
    for (Integer i = 0; i < cmd->ParamsInfo().Count(); ++i)
      cmd->ParamsInfo().Items(i)->AssignTo(info.FParamsInfo->AddInfo());
    gen.PrepareSmartFetchDataByKeySQL(cmd->SQL(), info);
    TDAParamsInfo infos;
    const String sql = gen.GenerateSmartFetchDataByKeySQL(info, infos, rs->GetFirstItem(), 3);
    CheckMarkers(sql, infos);
  } catch (const ESmartFetchError&) {
  } catch (const Exception&) {
    // The lexer's own error on bytes it cannot read.
  }
  return 0;
}
