/*
 * Implements the console-backed main window: the memo's line list echoes every added or inserted
 * line, followed by a newline and a flush, to the stream given at construction. The form writes a
 * banner line when it is built and a version line each time it is shown.
 */
#include "server/VarnothDataSnap_Main.h"

#include "platform/SysUtils.h"
#include "platform/System.h"

namespace varnoth {

TForm1* Form1 = nullptr;

int TMemoLines::AddObject(const String& s, TObject* object) {
  int index = TStringList::AddObject(s, object);
  Echo(s);
  return index;
}

void TMemoLines::InsertObject(int index, const String& s, TObject* object) {
  TStringList::InsertObject(index, s, object);
  Echo(s);
}

void TMemoLines::Echo(const String& s) {
  if (!FConsole) return;
  std::fwrite(s.data(), 1, s.size(), FConsole);
  std::fputc('\n', FConsole);
  std::fflush(FConsole);
}

TForm1::TForm1(TComponent* AOwner, std::FILE* console) : TComponent(AOwner) {
  SetName("Form1");
  Memo1 = new TMemo(this, console);
  Memo1->SetName("Memo1");
  Memo1->Lines.Add("Varnoth Servidor de Comunicaciones DataSnap");
}

void TForm1::Show() { FormShow(this); }

void TForm1::FormShow(TObject*) {
  Cardinal version = GetFileVersion();
  // The high 16 bits of the file version print as the major number and the low 16 bits as the
  // minor, so 0x00020003 prints "Ver. 2.3".
  Memo1->Lines.Add(Format("Ver. %d.%d", Integer(version >> 16), Integer(version & 0xFFFF)));
}

}  // namespace varnoth
