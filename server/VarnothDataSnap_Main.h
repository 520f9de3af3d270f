// The main window, which on this platform is the console: its memo is the
// server log, and every line appended to it is also written to the console
// (standard output) at once. Only the main thread touches it.
#pragma once

#include <cstdio>
#include <memory>

#include "platform/Component.h"
#include "platform/StringList.h"
#include "platform/Types.h"

namespace varnoth {

// Lines of the memo: appending writes the line to the console too.
class TMemoLines : public TStringList {
 public:
  explicit TMemoLines(std::FILE* console) : FConsole(console) {}
  int AddObject(const String& s, TObject* object) override;
  void InsertObject(int index, const String& s, TObject* object) override;

 private:
  void Echo(const String& s);
  std::FILE* FConsole;
};

class TMemo : public TComponent {
 public:
  TMemo(TComponent* AOwner, std::FILE* console) : TComponent(AOwner), Lines(console) {}
  TMemoLines Lines;
  bool ReadOnly = true;
};

class TForm1 : public TComponent {
 public:
  // `console` receives the memo's lines; nullptr keeps them in the memo only.
  explicit TForm1(TComponent* AOwner = nullptr, std::FILE* console = stdout);

  String Caption = "Varnoth Server DataSnap";
  TMemo* Memo1;  // owned

  // Shows the window: runs OnShow (FormShow) every time.
  void Show();
  void FormShow(TObject* Sender);
};

// The application's main form; the server container writes its port lines
// through it.
extern TForm1* Form1;

}  // namespace varnoth
