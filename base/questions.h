// The shared list of questions (quentar_questions in include/quentar.h) as the detectors'
// compile-time checks see it: every name a detector's table holds must be asked by some
// question, so that a model added to a table cannot be missing from a survey.
#pragma once

#include "base/query.h"
#include "quentar.h"

// Some question's query holds both names (the second may be empty).
constexpr bool SomeQuestionHolds(const char* name, const char* also = "") {
    for (const quentar_question& question : quentar_questions)
        if (NameOccursIn(question.query, name) && NameOccursIn(question.query, also))
            return true;
    return false;
}
