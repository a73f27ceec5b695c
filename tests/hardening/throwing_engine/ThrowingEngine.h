// Test control of the throwing engine (ThrowingEngine.cpp, which implements our engine's
// header): names the member that throws std::runtime_error on each call, and counts the
// calls of every member. Only members our header does not declare noexcept can throw.
// Any thread.
#pragma once

#include <string>

namespace throwing_engine {

// Every call of the member `name` ("renderBlock", "Sfizz" for the constructor, ...)
// throws from now on; "" for none.
void throwFrom(const std::string& name);
// Calls of `name` made so far (thrown or not).
int callsOf(const std::string& name);
// renderBlock writes this value into every frame of both channels.
inline constexpr float kRenderValue = 0.5f;
// Forgets the counts and stops throwing.
void reset();

} // namespace throwing_engine
