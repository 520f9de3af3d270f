// The composition root: what the test main started is there, a second start
// changes nothing, and shutdown takes down what start-up made, repeatably.
#include "server/StartUp.h"

#include <gtest/gtest.h>

#include "net/CRVio.h"
#include "numwords/NumWords.h"
#include "provider/CRAccess.h"
#include "provider/CRServerEnumerator.h"

namespace varnoth {
namespace {

// What each library's start-up leaves behind, as seen from outside.
struct Started {
  bool NumWords;
  bool NetOptions;
  bool NetManager;
};

Started Probe() {
  const auto& factory = GetConnectionOptionsFactory();
  bool net = false;
  if (factory.CreateHttpOptions && factory.CreateSSLOptions) {
    auto http = factory.CreateHttpOptions();
    auto ssl = factory.CreateSSLOptions();
    net = dynamic_cast<THttpOptions*>(http.get()) && dynamic_cast<TSSLOptions*>(ssl.get());
  }
  return {InWords != nullptr, net, CRNetManager() != nullptr};
}

TEST(StartUp, TheTestMainStartedEveryLibrary) {
  const Started s = Probe();
  EXPECT_TRUE(s.NumWords);
  EXPECT_TRUE(s.NetOptions);
  EXPECT_TRUE(s.NetManager);
}

TEST(StartUp, RepeatedStartsAndShutdownsAreHarmless) {
  TNumWords* const words = InWords;
  StartUp();
  EXPECT_EQ(InWords, words) << "a second start made a new facade";

  ShutDown();
  ShutDown();
  Started s = Probe();
  EXPECT_FALSE(s.NumWords);
  EXPECT_FALSE(s.NetOptions);
  EXPECT_FALSE(s.NetManager);
  EXPECT_FALSE(GetConnectionOptionsFactory().CreateSSLOptions);

  {
    TStartUpScope scope;
    s = Probe();
    EXPECT_TRUE(s.NumWords);
    EXPECT_TRUE(s.NetOptions);
    ASSERT_NE(InWords, nullptr);
    InWords->SelectLocale(1, 9);
    EXPECT_EQ(InWords->Number(21, genMale), "twenty one");
  }
  EXPECT_FALSE(Probe().NumWords);

  // As the test main left it.
  StartUp();
  EXPECT_TRUE(Probe().NumWords);
}

}  // namespace
}  // namespace varnoth
