// The MySQL side of data-type mapping: the database types users name in
// mapping rules, the type of a result column derived from its wire
// description, the provider's rule list and its converter manager with the
// fetch converters. Built once at start-up and only read afterwards.
#pragma once

#include "typemap/CRDataTypeMap.h"

namespace varnoth {

inline constexpr Word myBase = 200;
inline constexpr Word myBit = 201;
inline constexpr Word myTiny = 202;
inline constexpr Word myTinyUnsigned = 203;
inline constexpr Word mySmall = 204;
inline constexpr Word mySmallUnsigned = 205;
inline constexpr Word myMedium = 206;
inline constexpr Word myMediumUnsigned = 207;
inline constexpr Word myInt = 208;
inline constexpr Word myIntUnsigned = 209;
inline constexpr Word myBigint = 210;
inline constexpr Word myBigintUnsigned = 211;
inline constexpr Word myFloat = 212;
inline constexpr Word myDouble = 213;
inline constexpr Word myDecimal = 214;
inline constexpr Word myDate = 215;
inline constexpr Word myTime = 216;
inline constexpr Word myDatetime = 217;
inline constexpr Word myTimestamp = 218;
inline constexpr Word myYear = 219;
inline constexpr Word myChar = 220;
inline constexpr Word myVarchar = 221;
inline constexpr Word myBinary = 222;
inline constexpr Word myVarbinary = 223;
inline constexpr Word myTinyBlob = 224;
inline constexpr Word myBlob = 225;
inline constexpr Word myTinyText = 226;
inline constexpr Word myText = 227;
inline constexpr Word myEnum = 228;
inline constexpr Word mySet = 229;
// Declared for completeness; no column is given them.
inline constexpr Word myLongBlob = 230;
inline constexpr Word myMediumBlob = 231;
inline constexpr Word myLongText = 232;
inline constexpr Word myMediumText = 233;

// Registers ids 201 to 229 in DBTypeInfos (ids already there are kept).
void InitMyTypes();

class TMyConverterManager : public TConverterManager {
 public:
  // The base's on-demand converters, then the 138 fetch converters.
  TMyConverterManager();

  String GetDateFormat() const override { return "YYYY-MM-DD"; }
  String GetTimeFormat() const override { return "HH:NN:SS"; }
  String GetDateTimeFormat() const override { return "YYYY-MM-DD HH:NN:SS"; }
  Word GetDBProvider() const override { return myBase; }

  // The database type id of a result column (0 for a type code it does not know).
  static Word GetDBType(Word fieldType, Integer lengthInBytes, Cardinal flags, Integer charsetNr);
};

class TMyMapRules : public TCRMapRules {
 public:
  TConverterManager& GetConverterManager() const override;
};

// The one manager; nullptr outside StartUpMyDataTypeMap .. ShutDownMyDataTypeMap.
TMyConverterManager* MyConverterManager();

// Counted: the first start builds the types and the manager, the matching
// last shutdown frees the manager. Called by the provider's start-up only.
void StartUpMyDataTypeMap();
void ShutDownMyDataTypeMap();

}  // namespace varnoth
