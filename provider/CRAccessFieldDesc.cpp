// The provider's field descriptor, the class object that makes record sets
// create it, and the parts of a data-by-key statement.
#include "platform/SysUtils.h"
#include "provider/CRAccessRecordSet.h"

namespace varnoth {

TCRFieldDesc::TCRFieldDesc(TRecordSetClass RecordSetClass) : TFieldDesc(RecordSetClass) {}

Word TCRFieldDesc::GetMappedDataType() const {
  return FOnDemandConverter ? FOnDemandConverter->DestDataType : FDataType;
}

void TCRFieldDesc::Assign(const TFieldDesc* Source) {
  auto* src = dynamic_cast<const TCRFieldDesc*>(Source);
  Assert(src != nullptr, "CRAccess: Assign from a descriptor of another class");
  TFieldDesc::Assign(Source);
  FDBType = src->FDBType;
  FDBLength = src->FDBLength;
  FDBScale = src->FDBScale;
  FMapRule = src->FMapRule;
  FMapLength = src->FMapLength;
  FMapScale = src->FMapScale;
  FOnDemandConverter = src->FOnDemandConverter;
}

const String& TCRFieldDesc::ActualNameQuoted(const TSQLInfo* SQLInfo, bool QuoteNames) {
  // Column origins may rename a field after its name was first quoted.
  if (FQuotedFrom != FActualName) {
    FActualNameQuoted[0].clear();
    FActualNameQuoted[1].clear();
    FQuotedFrom = FActualName;
  }
  String& cached = FActualNameQuoted[QuoteNames ? 1 : 0];
  if (!cached.empty()) return cached;
  if (QuoteNames || SQLInfo->QuotesNeeded(FActualName))
    cached = SQLInfo->Quote(FActualName);
  else
    cached = FActualName;
  return cached;
}

TFieldDescClass TCRRecordSetDataClass::GetFieldDescType() const { return &NewFieldDesc<TCRFieldDesc>; }

TRecordSetClass TCRRecordSetDataClass::Instance() {
  static const TCRRecordSetDataClass instance;
  return &instance;
}

TSmartFetchInfo::TSmartFetchInfo() : FParamsInfo(new TDAParamsInfo()) {}

TSmartFetchInfo::~TSmartFetchInfo() { delete FParamsInfo; }

}  // namespace varnoth
