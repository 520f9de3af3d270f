/*
 * Starts the MySQL parser, the type map and the provider classes in that order. Shutdown runs the
 * same three in reverse order.
 */
#include "mysqldriver/MySQLStartUp.h"

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyDataTypeMapZov.h"
#include "mysqldriver/MyParserZov.h"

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
