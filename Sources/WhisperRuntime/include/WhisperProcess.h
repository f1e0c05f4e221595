#pragma once

namespace Whisper::WhisperGemm {

// The library's OpenMP threads spin for about 300,000 rounds (milliseconds) at every barrier
// and after every parallel call before they sleep. On a busy machine that spinning takes the
// processors the team's other threads wait for: the encoder at four threads took 1.6-5.4 s
// instead of under 0.5 s at a load of 20-35 on eight processors. Two thousand rounds, as long
// as the pool's own workers spin, keep the quiet machine's speed. The OpenMP runtime reads the
// count only when it is loaded, before `main`, so this restarts the process (its own executable
// by its real path, which keeps the process's name, and the same arguments) with that count,
// unless a count or wait policy is set already. The user's OpenMP placement variables
// (OMP_PROC_BIND, OMP_PLACES, GOMP_CPU_AFFINITY) bind the first thread to one processor at that
// same moment, and every thread made later inherits it, the recogniser's pool included: the
// process is restarted without them too (its first thread's binding, which the restart would
// keep, undone first), so that its threads are placed as they would be without them. In the
// restarted process the call takes the count out of the environment again and puts the placement
// variables back, so that programs it starts get the environment the user gave. Call it first thing
// in `main`, before any thread starts; when the restart fails the process goes on as it was.
void boundSpinning(char **argv);

} // namespace Whisper::WhisperGemm
