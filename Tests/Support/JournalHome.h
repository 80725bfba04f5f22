#pragma once
#include "ActionLog.h"
#include "Fixture.h"

#include <gtest/gtest.h>
#include <memory>

// The shared journal settles on the home of its first use. A suite that includes this header gives
// it a fixture home that outlives every test, so no test's home is left holding the journal.
class JournalHome : public ::testing::Environment {
  public:
    void SetUp() override {
        fx = std::make_unique<Fixture>();
        ActionLog::shared();
    }
    void TearDown() override { fx.reset(); }
    std::unique_ptr<Fixture> fx;
};

inline ::testing::Environment* const journalHomeEnvironment =
    ::testing::AddGlobalTestEnvironment(new JournalHome);
