#include "components/DBAccessBase.h"
