// Structured types, their attributes, attribute paths, and the routing of
// attribute fields to the object that owns their values.
#include "core/CLRClasses.h"
#include "core/MemDataPrivate.h"
#include "platform/SysUtils.h"

namespace varnoth {

// ---- TObjectType -------------------------------------------------------------------------

TObjectType::TObjectType() = default;

TObjectType::~TObjectType() { ClearAttributes(); }

// Resolves a case-insensitive path one segment per pass, each segment looked up in the type
// reached so far. For example, "Addr.Lines[2].City" goes through ADDR, then LINES (rest
// "[2].CITY"), then ELEMENT, then CITY, whose attribute is returned.
TAttribute* TObjectType::FindAttribute(const String& Name) const {
  String path = AnsiUpperCase(Name);
  const TObjectType* type = this;
  for (;;) {
    // Blanks before each segment are dropped, so "Addr. City" also resolves.
    const size_t first = path.find_first_not_of(' ');
    path = first == String::npos ? String() : path.substr(first);
    const size_t dot = path.find('.');
    const size_t bracket = path.find('[');
    String part, rest;
    bool dotFollows = false;
    // The text between the brackets is never read, so any index, even "[x]", selects the element;
    // a missing ']' fails the lookup.
    if (bracket == 0) {
      const size_t close = path.find(']');
      if (close == String::npos) return nullptr;
      // Every index selects the one element attribute of an array type.
      part = "ELEMENT";
      rest = path.substr(close + 1);
      // A dot after ']' continues into the element's type. Without one, the rest (such as a second
      // "[3]") is handled by the next pass.
      if (!rest.empty() && rest[0] == '.') {
        rest.erase(0, 1);
        dotFollows = true;
      }
    } else if (dot != String::npos && (bracket == String::npos || dot < bracket)) {
      part = path.substr(0, dot);
      rest = path.substr(dot + 1);
      dotFollows = true;
    } else if (bracket == String::npos) {
      part = path;
    } else {
      // The bracket stays in the rest, so the next pass takes the bracket branch.
      part = path.substr(0, bracket);
      rest = path.substr(bracket);
    }

    TAttribute* attr = nullptr;
    // Null entries are skipped, and the first attribute with a matching name wins.
    for (TAttribute* a : type->FAttributes)
      if (a && AnsiUpperCase(a->FName) == part) {
        attr = a;
        break;
      }
    if (!attr) return nullptr;

    const Word dt = attr->FDataType;
    const bool structured = dt == dtObject || dt == dtReference || dt == dtArray || dt == dtTable;
    // A dot after a scalar attribute has nowhere to lead, so the lookup fails.
    if (!structured && dotFollows) return nullptr;
    if (!dotFollows && rest.empty()) return attr;
    // A structured attribute with no object type cannot resolve the rest of the path.
    if (!attr->FObjectType) return nullptr;
    type = attr->FObjectType;
    path = rest;
  }
}

// Same lookup as FindAttribute, but a miss throws with the name as given.
TAttribute* TObjectType::AttributeByName(const String& Name) const {
  TAttribute* a = FindAttribute(Name);
  if (!a) throw Exception(Format(SAttributeNotFound, Name));
  return a;
}

// ---- TAttribute --------------------------------------------------------------------------

bool TAttribute::Counted() const { return FObjectType && (!FOwner || FObjectType->FName != FOwner->FName); }

TAttribute::~TAttribute() {
  if (Counted()) FObjectType->Release();
}

// Counted() is checked against the old type before the assignment and against the new type after
// it. An attribute whose type has its owner's name is never add-ref'd or released.
void TAttribute::SetObjectType(TObjectType* Value) {
  if (Counted()) FObjectType->Release();
  FObjectType = Value;
  if (Counted()) FObjectType->AddRef();
}

// ---- TDBObject ---------------------------------------------------------------------------

void TDBObject::GetAttributeValue(const String&, void*& AttrBuf, bool& IsBlank, bool& NativeBuffer) {
  // The base object holds no values: every attribute reads as blank and null, and writes are
  // ignored.
  IsBlank = true;
  NativeBuffer = true;
  AttrBuf = nullptr;
}

void TDBObject::SetAttributeValue(const String&, const void*) {}

bool TDBObject::GetAttrIsNull(const String&) { return true; }

// ---- attribute fields of TData -----------------------------------------------------------

String TData::GetArrayFieldName(TObjectType*, Integer ItemIndex) { return "[" + IntToStr(ItemIndex) + "]"; }

// Builds the path from the leaf upward and stops at the first ancestor without a parent, whose
// name is left out. Array items are named "[n]" and so join their array's name without a dot. For
// example, root, ADDR, LINES (array), "[2]" gives "ADDR.LINES[2]".
void TData::GetChildFieldInfo(TFieldDesc* Field, TFieldDesc*& RootField, String& AttrName) {
  AttrName = Field->FName;
  TFieldDesc* cur = Field->FParentField;
  while (cur && cur->FHasParent) {
    AttrName = cur->FDataType == dtArray ? cur->FName + AttrName : cur->FName + "." + AttrName;
    cur = cur->FParentField;
  }
  RootField = cur;
}

namespace {
TDBObject* OwningObject(TData* data, TFieldDesc* root, void* RecBuf) {
  if (!root) return nullptr;
  // Gives null when the root slot's object is not a TDBObject.
  return dynamic_cast<TDBObject*>(data->InternalGetObject(data->FieldPtr(RecBuf, root)));
}
}  // namespace

void TData::GetChildField(TFieldDesc* Field, void* RecBuf, void*& AttrBuf, bool& IsBlank, bool& NativeBuffer) {
  TFieldDesc* root;
  String path;
  GetChildFieldInfo(Field, root, path);
  if (TDBObject* obj = OwningObject(this, root, RecBuf)) {
    obj->GetAttributeValue(path, AttrBuf, IsBlank, NativeBuffer);
  } else {
    IsBlank = true;
    NativeBuffer = true;
    AttrBuf = nullptr;
  }
}

void TData::PutChildField(TFieldDesc* Field, void* RecBuf, const void* ValuePtr) {
  TFieldDesc* root;
  String path;
  GetChildFieldInfo(Field, root, path);
  // With no owning object, the value is dropped.
  if (TDBObject* obj = OwningObject(this, root, RecBuf)) obj->SetAttributeValue(path, ValuePtr);
}

bool TData::GetChildFieldIsNull(TFieldDesc* Field, void* RecBuf) {
  TFieldDesc* root;
  String path;
  GetChildFieldInfo(Field, root, path);
  if (TDBObject* obj = OwningObject(this, root, RecBuf)) return obj->GetAttrIsNull(path);
  return true;
}

}  // namespace varnoth
