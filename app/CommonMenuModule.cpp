/*
 * Each function returns one menu text by looking up its key in the loaded translations, falling
 * back to the English text given here. Every key is the namespace name and the function name
 * joined by a dot, and a translation must use that same key to replace a text. The lookup happens
 * at each call, so a caller gets the language loaded at that moment. Menu calls these functions
 * once, while it builds its menus.
 */
#include "app/CommonMenuModule.h"

#include "platform/Localization.h"

namespace CommonMenuModule {

using Localization::text;

// Edit titles the first menu; the texts down to EditSelectAllText are its items, in table order.
QString EditText() {
    return text("CommonMenuModule.EditText", QStringLiteral("Edit"));
}
QString EditCutText() {
    return text("CommonMenuModule.EditCutText", QStringLiteral("Cut"));
}
QString EditCopyText() {
    return text("CommonMenuModule.EditCopyText", QStringLiteral("Copy"));
}
QString EditPasteText() {
    return text("CommonMenuModule.EditPasteText", QStringLiteral("Paste"));
}
QString EditClearText() {
    return text("CommonMenuModule.EditClearText", QStringLiteral("Clear"));
}
QString EditSelectAllText() {
    return text("CommonMenuModule.EditSelectAllText", QStringLiteral("Select all"));
}
// Help titles the second menu, which also holds the About, Preferences and Quit items named Apple.
QString HelpText() {
    return text("CommonMenuModule.HelpText", QStringLiteral("Help"));
}
QString HelpWebsiteText() {
    return text("CommonMenuModule.HelpWebsiteText", QStringLiteral("Go to the website..."));
}
QString HelpContactText() {
    return text("CommonMenuModule.HelpContactText", QStringLiteral("Contact us..."));
}
QString HelpDocumentationText() {
    return text("CommonMenuModule.HelpDocumentationText",
                QStringLiteral("Read the documentation..."));
}
QString HelpTranslateText() {
    return text("CommonMenuModule.HelpTranslateText",
                QStringLiteral("Translate into another language..."));
}
QString AppleAboutText() {
    return text("CommonMenuModule.AppleAboutText", QStringLiteral("About..."));
}
QString ApplePreferencesText() {
    return text("CommonMenuModule.ApplePreferencesText", QStringLiteral("Preferences..."));
}
QString AppleQuitText() {
    return text("CommonMenuModule.AppleQuitText", QStringLiteral("Quit"));
}

} // namespace CommonMenuModule
