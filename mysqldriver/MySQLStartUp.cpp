#include "mysql/MySQLStartUp.h"

#include "mysql/MyClassesZov.h"
#include "mysql/MyDataTypeMapZov.h"
#include "mysql/MyParserZov.h"

namespace varnoth {

void StartUpMySQL() {
  StartUpMyParser();
  StartUpMyDataTypeMap();
  StartUpMyClasses();
}

void ShutDownMySQL() {
  ShutDownMyClasses();
  ShutDownMyDataTypeMap();
  ShutDownMyParser();
}

}  // namespace varnoth
