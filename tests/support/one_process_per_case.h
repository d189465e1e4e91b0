#pragma once

// For test programs whose cases each need a process of their own, as ctest
// gives them (one start per case): the app's data folder and log file are
// chosen once per process, at their first use, so a case that points
// VISTLE_DATA_DIR at a fresh folder would otherwise read and write in the
// folder of the first case, which that case removed. Linking
// one_process_per_case.cpp into a test program makes a direct run of it
// start the program once per selected case and report their results
// together, so that it gives ctest's results.

// Called by the test main with the arguments as given: true when the cases
// were run in processes of their own and `*result` is the program's exit
// status; false when this process is to run the cases itself (a single
// case, a listing, or a process started for one case).
extern "C" bool vistle_test_run_each_case_in_own_process(int argc, char** argv, int* result);
