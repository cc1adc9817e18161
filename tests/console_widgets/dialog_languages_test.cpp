// The options and import dialogs built in each language: every caption,
// header, choice, placeholder and tooltip that reads the same as in English
// must be a text the language really writes that way, or a name.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <set>
#include <span>

#include "common/oidc/sign_in_window.h"
#include "console/client/console_session.h"
#include "console/models/common/console_text_tables.h"
#include "console/models/common/console_texts.h"
#include "console/models/identity/identity_management.h"
#include "console/models/imports/ad_wizard.h"
#include "console/models/imports/cloud_import_wizard.h"
#include "console/models/options/server_options_form.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/identity/identity_lists.h"
#include "console/widgets/imports/ad_import_wizard.h"
#include "console/widgets/imports/cloud_import_dialog.h"
#include "console/widgets/imports/user_csv_wizard.h"
#include "console/widgets/options/server_options_dialog.h"
#include "platform/exceptions.h"
#include "support/ad_world.h"
#include "support/fake_ad_directories.h"
#include "support/scripted_requests.h"
#include "support/temp_folder.h"

namespace cv::dialog_languages_test {
namespace {

// Choices that are names and read the same in every language, and the
// example of a directory path.
std::set<QString> Names() {
    std::set<QString> names{QStringLiteral("DC=mydomain,DC=com")};
    using namespace option_names;
    using List = std::span<const std::string_view>;
    // The name lists differ in length, so each is viewed as a span of the same type to let one
    // loop walk them all.
    for (const List list :
         {List(kLanguages), List(kIpVersions), List(kSysLogProtocols), List(kSysLogFormats),
          List(kSslVersions), List(kAdProtocols), List(kSspiPackages)}) {
        for (const std::string_view name : list) {
            names.insert(QStr(name));
        }
    }
    for (const std::string_view name : {kWindows, kWindowsCE, kAndroid, kMacOS, kIOS}) {
        names.insert(QStr(name));
    }
    return names;
}

// Every text a person reads on the dialog, in the order of its widgets, so
// that two builds of the same dialog pair up text by text. Subtrees named in
// `skip` are left out.
QStringList ShownTexts(QWidget* root, const std::set<QString>& skip) {
    // The title goes in first, then each visited widget adds its tooltip and its own text, parents
    // before children. A dialog titled "T" without tooltips that holds one label "Name" gives "T",
    // "", "", "Name".
    QStringList texts{root->windowTitle()};
    // Held in a std::function captured by reference, because the lambda calls itself for the child
    // widgets.
    const std::function<void(QWidget*)> visit = [&](QWidget* w) {
        // Returning before the tooltip and the children are read is what drops the whole subtree
        // and not just this one widget.
        if (skip.contains(w->objectName())) {
            return;
        }
        // Added even when empty: an entry left out in one language would shift the later texts,
        // and they would be compared with the wrong English ones.
        texts << w->toolTip();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            texts << label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            texts << button->text();
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            texts << group->title();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            texts << edit->placeholderText();
        } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            texts << spin->suffix();
        } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->isEditable()) {
            for (int i = 0; i < combo->count(); ++i) {
                texts << combo->itemText(i);
            }
        } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                texts << tabs->tabText(i);
            }
        } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            // Just the column headers are read; the rows of the tree are not part of the
            // comparison.
            for (int i = 0; i < tree->columnCount(); ++i) {
                texts << tree->headerItem()->text(i);
            }
        }
        // Layouts and other plain objects are children too, so the cast passes over them. Widgets
        // placed by a layout are still children of their parent widget and are found here.
        for (QObject* child : w->children()) {
            if (auto* widget = qobject_cast<QWidget*>(child)) {
                visit(widget);
            }
        }
    };
    visit(root);
    return texts;
}

// English texts the language writes the same way ("Status:" in German).
std::set<QString> AlikeInEnglish(TextLanguage language) {
    std::set<QString> alike;
    // The language stays switched on return. The test relies on this, as it builds the translated
    // dialog right after this call without setting the language itself.
    SetConsoleLanguage(language);
    const ProgramTexts program = ConsoleProgramTexts();
    for (const std::span<const ConsoleTextEntry> table : program.tables[0]) {
        for (const ConsoleTextEntry& entry : table) {
            // The lookup by key answers in the language just set, while the entry holds the text
            // of the first table set. Equal texts mean that a match with English is expected.
            if (ConsoleText(entry.key) == entry.text) {
                alike.insert(QString::fromUtf8(entry.text.data(),
                                               static_cast<qsizetype>(entry.text.size())));
            }
        }
    }
    return alike;
}

// A word is two letters side by side, so "OK" counts but "1 h" does not. The loop starts at the
// second character, so empty and one-character texts give false.
bool HasWord(const QString& text) {
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i - 1].isLetter() && text[i].isLetter()) {
            return true;
        }
    }
    return false;
}

class NoBrowser final : public SignInBrowser {
  public:
    bool Open(const std::string&) override { return false; }
};

// The dialogs under test, each built afresh in the active language.
struct Dialogs {
    // Every identity change ends as a lost connection would.
    Dialogs() { identity.Script().DropAll(); }

    // Members are built in the order written and destroyed in reverse. Several take an earlier
    // one, such as the requests the session and the directories the world, so the order must stay.
    // The constructor's body runs after all of them exist.
    ConsoleSession session;
    test::ScriptedRequests script{&session};
    test::ScriptedImportRequests imports{script};
    test::RecordingWaitDialog wait{session};
    test::AdWorld world = test::CycleDomain();
    test::FakeAdDirectories directories{world};
    test::TempFolder folder{"cv_dialoglanguages"};
    test::ScriptedIdentityRequests identity;
    NoBrowser browser;
    IdentityServices identityServices{identity, browser, "console-app", {}, ""};

    QStringList ServerOptions() {
        ServerOptionsDialog dialog(session, {{"a@example.com"}, "a@example.com"}, identityServices);
        return ShownTexts(&dialog, {});
    }
    QStringList AdWizardTexts() {
        // The model is declared before the wizard that uses it, so it is destroyed after it. The
        // texts are returned as copies and outlive both.
        AdWizard model(session, imports, wait, directories, AdSettings{});
        AdImportWizard wizard(model);
        return ShownTexts(&wizard, {});
    }
    QStringList CloudDialog() {
        OidcImportLogic logic(session, identity, folder / "cache");
        CloudImportDialog dialog(
            logic, nullptr,
            {session, imports, identity, wait, browser, "", "", folder / "cache", {}, nullptr});
        return ShownTexts(&dialog, {});
    }
    QStringList UsersWizard() {
        ImportUsersWizard wizard(session, imports, wait);
        return ShownTexts(&wizard, {});
    }
};

TEST(DialogLanguages, OptionsAndImportDialogsShowNoEnglishLeftOver) {
    Dialogs d;
    const std::set<QString> names = Names();
    // The four builders share one signature, so a pointer to member lets the loop build the same
    // dialog again for each language.
    const std::pair<const char*, QStringList (Dialogs::*)()> dialogs[] = {
        {"server options", &Dialogs::ServerOptions},
        {"AD wizard", &Dialogs::AdWizardTexts},
        {"cloud import", &Dialogs::CloudDialog},
        {"users wizard", &Dialogs::UsersWizard},
    };
    for (const auto& [name, build] : dialogs) {
        // Set anew for each dialog, because the round before ended in Dutch and the baseline must
        // be English.
        SetConsoleLanguage(TextLanguage::English);
        const QStringList english = (d.*build)();
        for (const TextLanguage language : {TextLanguage::German, TextLanguage::French,
                                            TextLanguage::Spanish, TextLanguage::Dutch}) {
            // Has to come before the build below, since this call is what switches the language.
            const std::set<QString> alike = AlikeInEnglish(language);
            const QStringList shown = (d.*build)();
            // The texts are paired by index, so a differing count would compare unrelated texts or
            // read past the end of the English list; the test stops here instead.
            ASSERT_EQ(shown.size(), english.size()) << name;
            for (qsizetype i = 0; i < shown.size(); ++i) {
                const QString& text = shown[i];
                // A text is reported when it equals its English partner, holds a word and has no
                // excuse. "DC=mydomain,DC=com" passes as a name, and a text of digits or signs
                // passes for want of a word.
                if (text == english[i] && HasWord(text) && !alike.contains(text) &&
                    !names.contains(text)) {
                    // This failure does not end the test, so one run lists the leftovers of all
                    // dialogs and languages.
                    ADD_FAILURE() << name << " in language " << static_cast<int>(language)
                                  << " still reads \"" << text.toStdString() << '"';
                }
            }
        }
    }
    // The language is shared by the whole process, so it is put back for the tests that run after
    // this one.
    SetConsoleLanguage(TextLanguage::English);
}

}  // namespace
}  // namespace cv::dialog_languages_test
