// The fixture of the component's entry tests: a fresh carry-forward world
// and a timeline per test, and the component's module state of this thread
// cleared before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "entry/JZHY.h"
#include "hy_fixture.h"
#include "messages/mdlPublic.h"

namespace tqtest {

inline void ResetModuleState() {
  tqhyjz::g_objLogin.Reset();
  tqhyjz::g_connTarget.Reset();
  tqhyjz::g_connSource.Reset();
  tqhyjz::g_strPrevYear = {};
  tqhyjz::g_strTargetDb = {};
  tqhyjz::g_strSourceDb = {};
  tqhyjz::g_bHYStarted = automation::kFalse;
  tqhyjz::g_strMsgLog = {};
  tqhyjz::g_strLanguage = {};
}

class EntryFixture : public testing::Test {
 protected:
  EntryFixture() : world_holder_(std::make_unique<HyWorld>()), world_(world_holder_.get()) {
    PrepareProcess();
    ResetModuleState();
  }
  // A fresh world in a new server folder, for a case that changes the
  // schema; the module state is cleared first.
  void RenewWorld() {
    ResetModuleState();
    world_holder_ = std::make_unique<HyWorld>();
    world_ = world_holder_.get();
  }
  // Drops the connections while the server folder still exists.
  ~EntryFixture() override { ResetModuleState(); }

  // Concatenation of the texts of every box on the timeline, in order: what
  // the message log must hold after a test that started from an empty log.
  automation::Text BoxTexts() const {
    automation::Text all;
    for (const Event& box : timeline_.Boxes()) all += automation::Text(box.text);
    return all;
  }

 public:
  // Public so that the cases of a table can arrange them.
  std::unique_ptr<HyWorld> world_holder_;
  HyWorld* world_;
  Timeline timeline_;
};

}  // namespace tqtest
