// The owner of the tests' precompiled header (tests/CMakeLists.txt): the test
// programs reuse what this target compiles.
