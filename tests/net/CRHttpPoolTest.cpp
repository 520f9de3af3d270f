#include "net/CRHttpPool.h"

#include <gtest/gtest.h>

#include <functional>

namespace varnoth {
namespace {

TEST(CRTcpConnectionParametersTest, EqualsComparesTheKeyFieldsOnly) {
  struct Case {
    const char* name;
    std::function<void(TCRTcpConnectionParameters&)> change;
    bool equal;
  };
  const Case cases[] = {
      {"same", [](auto&) {}, true},
      {"group name in other case", [](auto& k) { k.ConnectionGroupName = "GROUP-a"; }, true},
      {"host name in other case", [](auto& k) { k.Hostname = "Example.ORG"; }, true},
      {"Validate is a setting", [](auto& k) { k.Validate = true; }, true},
      {"Timeout is a setting", [](auto& k) { k.Timeout = 99; }, true},
      {"other group name", [](auto& k) { k.ConnectionGroupName = "group-b"; }, false},
      {"no group name", [](auto& k) { k.ConnectionGroupName = ""; }, false},
      {"other host", [](auto& k) { k.Hostname = "example.net"; }, false},
      {"other port", [](auto& k) { k.Port = 8081; }, false},
      {"other IP version", [](auto& k) { k.IPVersion = ivIPv6; }, false},
      {"secure", [](auto& k) { k.IsSecure = true; }, false},
      {"MinPoolSize", [](auto& k) { k.MinPoolSize = 1; }, false},
      {"MaxPoolSize", [](auto& k) { k.MaxPoolSize = 5; }, false},
      {"ConnectionLifeTime", [](auto& k) { k.ConnectionLifeTime = 1000; }, false},
  };
  for (const Case& c : cases) {
    TCRTcpConnectionParameters a, b;
    for (TCRTcpConnectionParameters* k : {&a, &b}) {
      k->ConnectionGroupName = "group-a";
      k->Hostname = "example.org";
      k->Port = 8080;
    }
    c.change(b);
    EXPECT_EQ(a.Equals(&b), c.equal) << c.name;
    EXPECT_EQ(b.Equals(&a), c.equal) << c.name;
  }
  TCRTcpConnectionParameters a;
  EXPECT_FALSE(a.Equals(nullptr));
}

TEST(CRTcpConnectionParametersTest, AssignCopiesEveryFieldAndRefusesOtherClasses) {
  TCRTcpConnectionParameters a;
  a.MinPoolSize = 1;
  a.MaxPoolSize = 7;
  a.ConnectionLifeTime = 9;
  a.Validate = true;
  a.ConnectionGroupName = "g";
  a.Hostname = "h";
  a.Port = 81;
  a.IPVersion = ivIPBoth;
  a.IsSecure = true;
  a.Timeout = 12;
  TCRTcpConnectionParameters b;
  b.Assign(&a);
  EXPECT_TRUE(b.Equals(&a));
  // The settings Equals leaves out are copied too.
  EXPECT_TRUE(b.Validate);
  EXPECT_EQ(b.Timeout, 12);

  TPersistent plain;
  EXPECT_THROW(plain.Assign(&a), EConvertError);
  EXPECT_THROW(b.Assign(&plain), EConvertError);
}

}  // namespace
}  // namespace varnoth
