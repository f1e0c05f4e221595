#pragma once

#include "DictationMode.h"
#include "Insertion/GoogleDocsMath.h"
#include "Insertion/InsertionMethod.h"
#include "Insertion/InsertionPlan.h"
#include "Segment.h"

class KaTeXEngine;

// Turns a formatted result and the destination's method into the steps that insert it. For
// MathML and Google Docs destinations prose is pasted and each formula converted in between,
// with the space before a formula typed; readable destinations get Unicode mathematics. A
// formula that cannot be converted falls back to LaTeX (or, in Google Docs, to an image) and
// the plan says so in its note. A value without shared state: copy it to change the grammar.
struct InsertionPlanner
{
    InsertionPlanner(GoogleDocsMath docs, const KaTeXEngine &engine)
        : docs(std::move(docs)), engine(&engine)
    { }
    // The default Google Docs grammar.
    explicit InsertionPlanner(const KaTeXEngine &engine)
        : InsertionPlanner(GoogleDocsMath(DocsEquationGrammar::googleDocsDefault(), engine), engine)
    { }

    // Never fails.
    InsertionPlan plan(const Segments &segments, DictationMode mode,
                       const InsertionMethod &method) const;

    // Neighbouring paste steps joined into one.
    static QList<InsertionStep> mergedPastes(const QList<InsertionStep> &steps);

    GoogleDocsMath docs;
    const KaTeXEngine *engine;
};
