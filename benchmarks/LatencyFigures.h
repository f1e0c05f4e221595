#pragma once

// The dictation latency benchmark's figures: each run's stages and phases, and what is printed of
// them (medians and 95th percentiles), per case and thread count.

#include "ProcessCpu.h"

#include "DictationRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace LatencyFigures {

struct Case
{
    const char *name;
    double pauseSeconds; // between the last word and the release
};

inline double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(fraction * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// One recognition inside the application, from its debug line (ms).
struct Phases
{
    double whole = 0, mel = 0, encoder = 0, keys = 0, decoding = 0, faults = 0;
};

// The application's share of one run, from its history record (ms): before the insertion
// (from the release, without the recogniser: ending the recording, formatting, planning), the
// insertion (the paste until the target took it) and from there until the field showed it.
struct Stages
{
    double beforeInsertion = 0, formatter = 0, insertion = 0, seen = 0;
};

inline Stages stagesOf(const DictationRecord &record, double totalMs)
{
    const double afterRelease = record.afterReleaseSeconds.value_or(0) * 1000;
    const double insertion = record.insertSeconds.value_or(0) * 1000;
    return {afterRelease - insertion - record.transcribeSeconds * 1000, record.formatSeconds * 1000,
            insertion, totalMs - afterRelease};
}

struct Figures
{
    std::vector<double> total, recogniser, application;
    std::vector<Stages> stages;
    Busy busy; // summed over the counted runs
    std::vector<qsizetype> tokens;
    std::vector<Phases> phases;
    std::vector<double> pairedEncoder; // back to back in this process after each run
    int refused = 0; // presses after the ready state that brought nothing
};

// The median of one field over `items`.
template<typename T> double medianOf(const std::vector<T> &items, double T::*member)
{
    std::vector<double> values;
    for (const T &item : items)
        values.push_back(item.*member);
    return values.empty() ? 0 : percentile(values, 0.5);
}

// The application's share split into its stages (medians).
inline void printStages(int threads, const char *what, const std::vector<Stages> &stages)
{
    if (stages.empty())
        return;
    std::printf("%d threads, %s, the application's stages (medians, ms): release -> insertion "
                "%.1f (formatter %.1f), insertion %.1f, taken -> seen in the field %.1f\n",
                threads, what, medianOf(stages, &Stages::beforeInsertion),
                medianOf(stages, &Stages::formatter), medianOf(stages, &Stages::insertion),
                medianOf(stages, &Stages::seen));
}

inline void printFigures(int threads, const Case &kind, const Figures &figures)
{
    if (figures.total.empty()) {
        std::printf("%d threads, %s: no run arrived (%d presses refused or lost)\n", threads,
                    kind.name, figures.refused);
        return;
    }
    const auto [fewest, most] = std::minmax_element(figures.tokens.begin(), figures.tokens.end());
    std::printf("%d threads, %s, %zu runs: key release -> text median %.0f ms, p95 %.0f ms; "
                "recogniser median %.0f ms, p95 %.0f ms; application median %.0f ms, p95 %.0f ms; "
                "decoded tokens per run %lld-%lld (words and the end of text); %d presses "
                "refused or lost\n",
                threads, kind.name, figures.total.size(), percentile(figures.total, 0.5),
                percentile(figures.total, 0.95), percentile(figures.recogniser, 0.5),
                percentile(figures.recogniser, 0.95), percentile(figures.application, 0.5),
                percentile(figures.application, 0.95), qlonglong(*fewest), qlonglong(*most),
                figures.refused);
    if (figures.phases.empty())
        return;
    // The recogniser's share outside the runtime: handing the samples over and back.
    std::vector<double> around;
    for (size_t i = 0; i < figures.phases.size() && i < figures.recogniser.size(); ++i)
        around.push_back(figures.recogniser[i] - figures.phases[i].whole);
    std::printf("%d threads, %s, breakdown (medians, ms): application %.1f, recogniser around "
                "the runtime %.1f, mel %.1f, encoder %.1f, keys and values %.1f, decoding %.1f; "
                "page faults in the encoder %.0f\n",
                threads, kind.name, percentile(figures.application, 0.5), percentile(around, 0.5),
                medianOf(figures.phases, &Phases::mel), medianOf(figures.phases, &Phases::encoder),
                medianOf(figures.phases, &Phases::keys),
                medianOf(figures.phases, &Phases::decoding),
                medianOf(figures.phases, &Phases::faults));
    printStages(threads, kind.name, figures.stages);
    std::printf("%d threads, %s, processor time of the application's threads from the release "
                "until the text came (mean ms per run): %s\n",
                threads, kind.name, qPrintable(busiest(figures.busy, int(figures.total.size()))));
    // Each run's encoder against the same clip's encoder back to back right after it.
    std::vector<double> ratios;
    for (size_t i = 0; i < figures.pairedEncoder.size(); ++i)
        ratios.push_back(figures.phases[i].encoder / figures.pairedEncoder[i]);
    if (!ratios.empty())
        std::printf("%d threads, %s: the encoder in the application median %.1f ms against %.1f "
                    "ms back to back right after each run, median ratio %.2f\n",
                    threads, kind.name, medianOf(figures.phases, &Phases::encoder),
                    percentile(figures.pairedEncoder, 0.5), percentile(ratios, 0.5));
}

} // namespace LatencyFigures
