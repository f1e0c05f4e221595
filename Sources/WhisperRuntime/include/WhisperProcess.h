#pragma once

namespace Whisper::WhisperGemm {

// The library's OpenMP threads spin for about 300,000 rounds (milliseconds) at every barrier
// and after every parallel call before they sleep. On a busy machine that spinning takes the
// processors the team's other threads wait for: the encoder at four threads took 1.6-5.4 s
// instead of under 0.5 s at a load of 20-35 on eight processors. Two thousand rounds, as long
// as the pool's own workers spin, keep the quiet machine's speed. The OpenMP runtime reads the
// count only when it is loaded, before `main`, so this restarts the process (its own executable
// by its real path, which keeps the process's name, and the same arguments) with that count,
// unless a count or wait policy is set already. In the restarted process the call takes the
// count out of the environment again, so that programs it starts do not inherit it. Call it
// first thing in `main`, before any thread starts; when the restart fails the process goes on
// as it was.
void boundSpinning(char **argv);

} // namespace Whisper::WhisperGemm
