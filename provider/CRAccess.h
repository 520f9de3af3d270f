// The abstract provider objects every database provider derives from:
// connection, command with its parameter descriptions, SQL dialect rules,
// transaction, record set, metadata, loader and alerter.
//
// Each family has a header of its own (CRAccess<Family>.h); this one gathers
// them with the property codes, for code that uses several. Nothing here
// calls a layer above it: what higher layers supply arrives through the
// callbacks and small interfaces of CRAccessHooks.h.
#pragma once

#include "provider/CRAccessBase.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessHooks.h"
#include "provider/CRAccessLoader.h"
#include "provider/CRAccessMetaData.h"
#include "provider/CRAccessParams.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/CRAccessSQLInfo.h"
#include "provider/CRProps.h"
