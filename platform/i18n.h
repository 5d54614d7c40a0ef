// The program's texts in the user's language.
//
// Every text that the program shows is written in English where it is defined, and marked
// there: N_("...") in the tables that are made before the user's language is known (the
// windows' layouts, the delay choices), Tr("...") where a text is made and shown at once
// (an error's message). The core translates what the tables mark at the one place where it
// takes them in (a control's caption and hint), so the windows' code never translates.
// xgettext collects both marks into po/brimlet.pot.
#pragma once

#include <string>
#include <vector>

// Marks a text for translation where it is defined; it is translated where it is shown.
#define N_(text) text

// `text` in the user's language: the English text itself before ChooseUserLanguage, for a
// language without a catalogue, and for a text that its catalogue lacks.
std::string Tr(const std::string& text);

// A translated message with its "%s" replaced by the arguments in turn; a translation that
// puts them in another order numbers them ("%2$s ... %1$s"), as printf does.
std::string TrFormat(const std::string& text, const std::vector<std::string>& arguments);

// Takes the user's language as the system gives it: called once, by a native backend as it
// starts. The test double leaves the program in English.
void ChooseUserLanguage();

// Whether the language in use is written from right to left: its windows are then mirrored.
bool RightToLeft();

// The language of the catalogue in use, as its header names it ("ja", "pt_BR"); empty for English.
std::string TextsLanguage();

// The catalogue's header (its entry for the empty text); empty for English.
std::string CatalogueHeader();
