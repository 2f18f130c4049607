#pragma once

#include <QString>

// The menu texts, each looked up by its key in the user's language with the English default.
namespace CommonMenuModule {

QString EditText();
QString EditCutText();
QString EditCopyText();
QString EditPasteText();
QString EditClearText();
QString EditSelectAllText();
QString HelpText();
QString HelpWebsiteText();
QString HelpContactText();
QString HelpDocumentationText();
QString HelpTranslateText();
QString AppleAboutText();
QString ApplePreferencesText();
QString AppleQuitText();

} // namespace CommonMenuModule
