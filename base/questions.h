// The shared list of questions (quentar_questions in include/quentar.h) as the detectors'
// compile-time checks see it: every name a detector's table holds must be asked by some
// question, so that a model added to a table cannot be missing from a survey.
#pragma once

#include "quentar.h"

// The rule of QueryHolds (base/query.h), usable in constant expressions.
constexpr bool NameOccursIn(const char* text, const char* name) {
    for (;; ++text) {
        int i = 0;
        while (name[i] && text[i] == name[i]) ++i;
        if (!name[i]) return true;
        if (!*text) return false;
    }
}

// Some question's query holds both names (the second may be empty).
constexpr bool SomeQuestionHolds(const char* name, const char* also = "") {
    for (const quentar_question& question : quentar_questions)
        if (NameOccursIn(question.query, name) && NameOccursIn(question.query, also))
            return true;
    return false;
}
