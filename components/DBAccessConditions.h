// Two small objects every SQL dataset owns. TDAConditions: named WHERE
// conditions switched on and off; while the list is enabled the enabled ones
// are added to the dataset's SQL, always rebuilt from the text the dataset
// had before. TDAEncryption: the encryptor and the fields the record set
// stores enciphered, and the rewrite of a whole dataset into that form.
#pragma once

#include "platform/Collection.h"
#include "platform/Persistent.h"
#include "platform/Types.h"

namespace varnoth {

class TCustomDADataSet;
class TCREncryptor;
class TFieldDesc;
class TDAConditions;

class TDACondition : public TCollectionItem {
 public:
  TDACondition() = default;

  const String& Name() const { return FName; }
  // Changes the name only: the applied text does not hold names.
  void SetName(const String& Value) { FName = Value; }
  const String& Value() const { return FValue; }
  void SetValue(const String& Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  void Enable() { SetEnabled(true); }
  void Disable() { SetEnabled(false); }

  void AssignTo(TCollectionItem* Dest) const override;

 protected:
  friend class TDAConditions;
  TDAConditions* Conditions() const;

  String FName;
  String FValue;
  bool FEnabled = true;
};

class TDAConditions : public TCollection {
 public:
  explicit TDAConditions(TCustomDADataSet* Owner);

  TDACondition* Items(Integer Index) const { return static_cast<TDACondition*>(GetItem(Index)); }
  // Raises "Condition %s not found" for an unknown name.
  TDACondition* Condition(const String& Name) const { return Get(Name); }

  // The condition of that name, its value and flag replaced, else a new one.
  TDACondition* Add(const String& Name, const String& Value, bool Enabled = true);
  // A new unnamed condition every time.
  TDACondition* Add(const String& Value, bool Enabled = true);
  void Delete(Integer Index);
  void Remove(const String& Name);
  void Clear();
  // -1 for an empty name or when absent; names compare case-insensitively.
  Integer IndexOf(const String& Name) const;
  TDACondition* Find(const String& Name) const;
  TDACondition* Get(const String& Name) const;

  bool Enabled() const { return FEnabled; }
  void Enable();
  void Disable();
  String WhereSQL() const { return GetWhereSQL(); }
  String GetWhereSQL() const;
  // One "name=value\r\n" line per condition.
  String GetText() const;
  String Text() const { return GetText(); }
  // Clears, then adds an enabled condition per line holding an "=" symbol
  // (quoted strings and comments do not count).
  void SetText(const String& Value);
  void RestoreBaseSQL();
  // Copies the applied state and the items without applying anything.
  void AssignTo(TDAConditions* Dest) const;

  TCustomDADataSet* DataSet() const { return FOwner; }
  const String& BaseSQL() const { return FBaseSQL; }

 protected:
  friend class TDACondition;
  // Applies the conditions again after a change while the list is enabled.
  void Reapply();

  TCustomDADataSet* FOwner;  // not owned
  String FBaseSQL;
  bool FEnabled = false;
  String FCurrentEnabledText;
};

class TDAEncryption : public TPersistent {
 public:
  explicit TDAEncryption(TCustomDADataSet* Owner);

  TCREncryptor* Encryptor() const { return FEncryptor; }
  void SetEncryptor(TCREncryptor* Value);
  const String& Fields() const { return FFields; }
  void SetFields(const String& Value);

  bool IsFieldEncrypted(TFieldDesc* FieldDesc) const;
  bool IsFieldEncrypted(const String& FieldName) const;
  bool IsFieldEncrypted(Integer FieldNo) const;
  // Writes every record again so that the listed fields are stored
  // enciphered; commits as the transaction's start demands, rolls back on
  // any failure.
  void EncryptDataSet(bool AutoCommitExplicitTransaction);

  TCustomDADataSet* Owner() const { return FOwner; }

 protected:
  void AssignTo(TPersistent* Dest) const override;

  TCREncryptor* FEncryptor = nullptr;  // not owned
  String FFields;
  TCustomDADataSet* FOwner;  // not owned
};

}  // namespace varnoth
