#pragma once

// How many of a fuzz target's inputs its code accepted (read, parsed, let past a door), so a run
// shows that the inputs reach the code behind the first check and not only the refusals. The
// count is printed when the process ends; the seed replay checks it.

#include <cstddef>

namespace FuzzCount {

// Counts one input of the target `name`.
void input(const char *name, bool accepted);
std::size_t inputs();
std::size_t accepted();

} // namespace FuzzCount
