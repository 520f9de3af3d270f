// The component layer of the data-access library: connections, parameters,
// SQL commands, transactions, metadata and the mapping rules of their
// fields. One unit in a few headers by class family; include this one.
#pragma once

#include "components/DBAccessBase.h"
#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSource.h"
#include "components/DBAccessMacros.h"
#include "components/DBAccessMapRules.h"
#include "components/DBAccessMetaData.h"
#include "components/DBAccessParams.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUtils.h"
