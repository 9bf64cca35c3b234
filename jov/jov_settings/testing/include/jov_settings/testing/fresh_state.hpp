// The local state store in the unit tests.
//
// The store is the process's own: the first call opens it for the rest of the program, in
// the data folder of whatever HOME is set at that moment. So that it does not end up in one
// test's temporary home (removed with that test, after which every write fails), a test
// program that links this opens it in a folder of its own before the first test.
// `FreshState` gives a test an empty store at its start and leaves it empty at its end.
#pragma once

namespace jov_settings::testing {

class FreshState {
 public:
  FreshState() { empty(); }
  ~FreshState() { empty(); }
  FreshState(const FreshState&) = delete;
  FreshState& operator=(const FreshState&) = delete;

  // Removes every key; a failure fails the running test.
  static void empty();
};

}  // namespace jov_settings::testing
