// The universal connection over a recording provider registered under a
// name of the registry, and its error wrapper.
#include "components/Zov.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>

#include "provider/CRAccess.h"
#include "support/TestConnection.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::ETestDBError;

// A provider error whose two answers the test chooses.
class EAnsweringError : public EDAError {
 public:
  EAnsweringError(Integer Code, String Msg, bool Fatal, bool KeyViolation)
      : EDAError(Code, std::move(Msg)), FFatal(Fatal), FKey(KeyViolation) {}
  bool IsFatalError() const override { return FFatal; }
  bool IsKeyViolation() const override { return FKey; }

 private:
  bool FFatal, FKey;
};

// What HandleInternalError raises for what was being handled.
std::exception_ptr Handled(const std::function<void()>& Raise) {
  try {
    try {
      Raise();
    } catch (...) {
      HandleInternalError();
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(EZovError, CopiesAndAnswersAsItsInnerError) {
  TComponent owner(nullptr);
  struct TCase {
    const char* What;
    bool Fatal, KeyViolation;
  };
  const TCase cases[] = {{"plain", false, false}, {"fatal", true, false}, {"key", false, true}, {"both", true, true}};
  for (const TCase& k : cases) {
    std::exception_ptr raised = Handled([&] {
      EAnsweringError inner(1062, "Duplicate entry", k.Fatal, k.KeyViolation);
      inner.SetComponent(&owner);
      throw inner;
    });
    // The wrapper is copied as a thrown object is; the inner stays alive with every copy.
    std::unique_ptr<EZovError> copy;
    try {
      std::rethrow_exception(raised);
    } catch (const EZovError& E) {
      copy = std::make_unique<EZovError>(E);
    } catch (...) {
      FAIL() << k.What << ": not an EZovError";
    }
    raised = nullptr;
    EXPECT_EQ(copy->Message(), "Duplicate entry") << k.What;
    EXPECT_EQ(copy->ErrorCode(), 1062) << k.What;
    EXPECT_EQ(copy->Component(), &owner) << k.What;
    EXPECT_EQ(copy->IsFatalError(), k.Fatal) << k.What;
    EXPECT_EQ(copy->IsKeyViolation(), k.KeyViolation) << k.What;
    ASSERT_NE(copy->InnerError(), nullptr) << k.What;
    EXPECT_STREQ(copy->InnerError()->ClassName(), "EDAError") << k.What;
  }
}

TEST(EZovError, HandleInternalErrorWrapsOnlyDatabaseErrors) {
  // An EZovError is wrapped again: the new one answers through it.
  std::exception_ptr twice = Handled([] {
    try {
      throw ETestDBError(2013, "Lost connection", true);
    } catch (...) {
      HandleInternalError();
    }
  });
  try {
    std::rethrow_exception(twice);
  } catch (const EZovError& E) {
    EXPECT_TRUE(E.IsFatalError());
    EXPECT_EQ(E.ErrorCode(), 2013);
    EXPECT_NE(dynamic_cast<const EZovError*>(E.InnerError()), nullptr);
  }
  // A failover request and other exceptions pass unchanged.
  std::exception_ptr failover = Handled([] { throw EFailOver(clOpen); });
  EXPECT_THROW(std::rethrow_exception(failover), EFailOver);
  std::exception_ptr plain = Handled([] { throw Exception("plain"); });
  try {
    std::rethrow_exception(plain);
  } catch (const EDAError&) {
    ADD_FAILURE() << "a plain exception became a database error";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "plain");
  }
  EXPECT_FALSE(EZovError(nullptr).IsFatalError());
  EXPECT_FALSE(EZovError(nullptr).IsKeyViolation());
}

TEST(ZovConnectionErrors, HandlersSeeTheUniversalClassAndTheErrorSurvives) {
  TObjectPtr<TZovConnection> connection(NewObject<TZovConnection>(nullptr));
  bool sawWrapper = false, fatalAnswer = false;
  connection->SetOnError([&](TObject*, EDAError& E, bool&) {
    auto* wrapper = dynamic_cast<EZovError*>(&E);
    sawWrapper = wrapper != nullptr;
    fatalAnswer = E.IsFatalError();
  });
  ETestDBError error(1146, "Table doesn't exist", false);
  bool fail = true, reconnect = false, reexecute = false;
  TConnLostCause cause = clUnknown;
  connection->DoError(error, fail, reconnect, reexecute, 0, cause);
  EXPECT_TRUE(sawWrapper);
  EXPECT_FALSE(fatalAnswer);
  // The borrowed error is the caller's and still whole.
  EXPECT_EQ(error.Message(), "Table doesn't exist");
}

}  // namespace
}  // namespace varnoth
