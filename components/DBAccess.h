// The component layer of the data-access library: connections, the login
// prompt, parameters, SQL commands, transactions, metadata, the mapping rules of their fields,
// the SQL dataset with its updater, service and options, and the data
// source. One unit in a few headers by class family; include this one.
#pragma once

#include "components/DBAccessBase.h"
#include "components/DBAccessConditions.h"
#include "components/DBAccessConnectDialog.h"
#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessDataSetProvider.h"
#include "components/DBAccessDataSetService.h"
#include "components/DBAccessDataSource.h"
#include "components/DBAccessMacros.h"
#include "components/DBAccessMapRules.h"
#include "components/DBAccessMetaData.h"
#include "components/DBAccessParams.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUpdateSQL.h"
#include "components/DBAccessUpdater.h"
#include "components/DBAccessUtils.h"
