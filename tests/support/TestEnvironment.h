#pragma once

namespace signwall::test {

// What every test main does first: silence the toolkit, pick the offscreen platform unless one
// is given, and tell tests (and the programs they start) where the build and the sources are.
void prepareTestEnvironment();

} // namespace signwall::test
