/*
 * Runs a chain of fallible steps through the KRV_TRY macros and checks where it stops and what
 * reason comes out. A failing step ends the function around it at once and hands its failure to
 * the caller, while withContext puts a prefix before the reason. Steps logs each step as it runs,
 * so a test can see that nothing ran after a failure.
 */
#include "console/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace krv::console {
namespace {

// The steps of a start, each of which may fail; `done` records the steps that ran.
struct Steps {
  std::vector<std::string> done;
  std::string failing;  // the step that fails, if any

  Result<void> step(const std::string& name) {
    // Logged before the check, so the failing step itself is the last one in the list.
    done.push_back(name);
    if (name == failing) return Failure{name + " failed"};
    return {};
  }
  // A value that cannot be copied, as the hosts are.
  Result<std::unique_ptr<int>> make(const std::string& name, int value) {
    // The failure of a Result<void> leaves here as a Result of another type: only the reason
    // travels on, not the value type.
    KRV_TRY(step(name));
    return std::make_unique<int>(value);
  }
  Result<int> run() {
    KRV_TRY(step("first"));
    KRV_TRY_ASSIGN(std::unique_ptr<int> a, make("second", 20));
    KRV_TRY_ASSIGN(const std::unique_ptr<int> b, make("third", 3).withContext("the third"));
    KRV_TRY(step("last").withContext("at the end"));
    // Reached only when all four steps succeed, so both pointers hold a value: 20 + 3 = 23.
    return *a + *b;
  }
};

TEST(Try, CarriesOnThroughEveryStepThatIsDone) {
  Steps steps;
  const Result<int> result = steps.run();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 23);
  EXPECT_EQ(steps.done, (std::vector<std::string>{"first", "second", "third", "last"}));
}

TEST(Try, EndsAtTheFirstStepThatFailsWithItsReason) {
  struct Case {
    std::string failing;
    std::string why;
    std::vector<std::string> done;
  };
  for (const Case& c : {
           Case{"first", "first failed", {"first"}},
           Case{"second", "second failed", {"first", "second"}},
           Case{"third", "the third: third failed", {"first", "second", "third"}},
           Case{"last", "at the end: last failed", {"first", "second", "third", "last"}},
       }) {
    // Aggregate initialisation goes by field order: done starts empty and failing comes second.
    Steps steps{{}, c.failing};
    const Result<int> result = steps.run();
    ASSERT_FALSE(result.ok()) << c.failing;
    EXPECT_EQ(result.why(), c.why);
    EXPECT_EQ(steps.done, c.done) << c.failing;
  }
}

TEST(WithContext, LeavesASuccessAsItIs) {
  Result<std::string> value = std::string("kept");
  const Result<std::string> same = std::move(value).withContext("unused");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, "kept");
  EXPECT_TRUE(Result<void>().withContext("unused").ok());
}

}  // namespace
}  // namespace krv::console
