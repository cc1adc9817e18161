// An administrator's day in each of the console's five languages, against
// one real server, while a second console changes things on it, and never a
// press of F5: signed in, the dashboard, users, groups, databases,
// permissions, notifications, policies, the log and the options. Every
// screen of the day shows its own language only, cuts no caption off, writes
// the dates of its lists in the language's form, and shows what the other
// console changed within the window's follow interval. With
// CV_SCREENSHOT_DIR set, each screen is kept as day_<lang>_<nn>_<screen>.png.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/model/alerts.h"
#include "common/model/request_documents.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/passfile.h"
#include "console/client/console_requests.h"
#include "console/models/common/console_text_tables.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/action_rules.h"
#include "console/widgets/alerts/alert_dialogs.h"
#include "console/widgets/common/password_edit.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/groups/group_dialogs.h"
#include "console/widgets/groups/groups_view.h"
#include "console/widgets/log/audit_log_view.h"
#include "console/widgets/options/server_options_dialog.h"
#include "console/widgets/permissions/permission_dialogs.h"
#include "console/widgets/permissions/permissions_view.h"
#include "console/widgets/policies/policy_dialogs.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/shell/session_views.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/cut_captions.h"
#include "console_widgets/live_console.h"
#include "platform/datetime.h"
#include "platform/stream.h"
#include "server/core/text_tables.h"

namespace cv::live_day_test {
namespace {

using namespace std::chrono_literals;
using test::Bare;
using test::CutTexts;
using test::ForEachShown;
using test::IsRich;
using test::OnNextModalOf;
using test::WhereIs;

struct Language {
    TextLanguage number;
    const char* code;
};

const Language kLanguages[] = {
    {TextLanguage::English, "en"}, {TextLanguage::German, "de"}, {TextLanguage::French, "fr"},
    {TextLanguage::Spanish, "es"}, {TextLanguage::Dutch, "nl"},
};

// ---------------------------------------------------------------------------
// English left on a translated screen, told by the text catalogue.

bool HasWord(const QString& text) {
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i - 1].isLetter() && text[i].isLetter()) {
            return true;
        }
    }
    return false;
}

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The key spaces whose texts reach the console's screens: its own, the
// shared ones, and the server's (its warnings, its status, its errors),
// each keyed apart, since the same key names different texts in each.
using TextTable = std::span<const TextEntry> (*)(TextLanguage) noexcept;
constexpr TextTable kTextTables[] = {&ConsoleTextTable, &SharedTexts, &ServerTextTable};

// A shown text is English left over when it is the English text of a key,
// or an English text whose placeholders were filled in, and the language's
// own rows never write it that way.
//
// What may read the same as in English, and why:
// - Every text a row of the language writes exactly as English does
//   ("Status" in German, "Type" in French, "Databases" in Dutch): a
//   translator's choice, reviewed in the catalogue, not a fallback. The
//   catalogue's own checks refuse a language that lacks a key, so a missing
//   translation cannot hide here; a row copied from English can, and is the
//   catalogue's review to catch.
// - The fixed keys (the program's name, the names of the languages in their
//   own words, the group administrators' role): the same in every language
//   by design, so only English carries them.
class EnglishLeftOvers {
  public:
    explicit EnglishLeftOvers(TextLanguage language) {
        for (const TextTable table : kTextTables) {
            Learn(table(language), table(TextLanguage::English));
        }
        for (const std::string_view key : FixedConsoleTextKeys()) {
            own_.insert(Bare(Tr(key)));
        }
        for (const TextEntry& entry : ServerTextTable(TextLanguage::English)) {
            const auto fixed = FixedServerTextKeys();
            if (std::find(fixed.begin(), fixed.end(), entry.key) != fixed.end()) {
                own_.insert(Bare(Q(entry.text)));
            }
        }
    }

    // The key whose English text the shown one is; empty when none.
    std::string KeyOf(const QString& shown) const {
        const QString bare = Bare(shown);
        if (!HasWord(bare) || own_.contains(bare)) {
            return {};
        }
        if (const auto found = english_.find(bare); found != english_.end()) {
            return found->second;
        }
        for (const Pattern& pattern : patterns_) {
            if (bare.contains(pattern.longest) && pattern.english.match(bare).hasMatch() &&
                !pattern.own.match(bare).hasMatch()) {
                return pattern.key;
            }
        }
        return {};
    }

  private:
    // One key space: the language's texts, and the English ones it does
    // not write the same way.
    void Learn(std::span<const TextEntry> translated, std::span<const TextEntry> english) {
        std::map<std::string_view, QString> own;
        for (const TextEntry& entry : translated) {
            own[entry.key] = Bare(Q(entry.text));
            own_.insert(Bare(Q(entry.text)));
        }
        for (const TextEntry& entry : english) {
            const QString text = Bare(Q(entry.text));
            const auto mine = own.find(entry.key);
            if (!HasWord(text) || (mine != own.end() && mine->second == text)) {
                continue;
            }
            if (!text.contains(Placeholder())) {
                english_.emplace(text, std::string(entry.key));
                continue;
            }
            // Found first by the longest literal part, which must be a word
            // or more; a text the language's own form of the key fits too
            // ("%1 au total" beside "%1 total") is the language's.
            const QString longest = LongestPart(text);
            if (longest.trimmed().size() >= 4 && HasWord(longest)) {
                patterns_.push_back({longest, PatternOf(text),
                                     PatternOf(mine != own.end() ? mine->second : QString()),
                                     std::string(entry.key)});
            }
        }
    }

    static const QRegularExpression& Placeholder() {
        static const QRegularExpression placeholder(QStringLiteral("%(\\d|s|d)"));
        return placeholder;
    }

    // The text with each placeholder standing for any text.
    static QRegularExpression PatternOf(const QString& text) {
        QStringList parts;
        for (const QString& part : text.split(Placeholder())) {
            parts << QRegularExpression::escape(part);
        }
        return QRegularExpression(
            QRegularExpression::anchoredPattern(parts.join(QStringLiteral(".+"))));
    }
    static QString LongestPart(const QString& text) {
        QString longest;
        for (const QString& part : text.split(Placeholder())) {
            longest = part.size() > longest.size() ? part : longest;
        }
        return longest;
    }

    struct Pattern {
        QString longest;
        QRegularExpression english;
        QRegularExpression own;
        std::string key;
    };
    std::set<QString> own_;
    std::map<QString, std::string> english_;
    std::vector<Pattern> patterns_;
};

// ---------------------------------------------------------------------------
// What a screen shows.

QString PlainOf(const QLabel& label) {
    if (!IsRich(label)) {
        return label.text();
    }
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

struct ShownText {
    QString text;
    std::string where;
    // A cell of a list, where dates are looked for.
    bool cell = false;
};

// The cells of a list's rows as they show: the top rows and the children of
// the expanded ones, in the columns not hidden.
void CellsOf(const QAbstractItemView& view, std::vector<ShownText>& out) {
    const QAbstractItemModel* model = view.model();
    if (model == nullptr) {
        return;
    }
    const auto* tree = qobject_cast<const QTreeView*>(&view);
    int budget = 500;
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < model->rowCount(parent) && budget > 0; ++row, --budget) {
            if (tree != nullptr && tree->isRowHidden(row, parent)) {
                continue;
            }
            for (int column = 0; column < model->columnCount(parent); ++column) {
                if (tree != nullptr && tree->isColumnHidden(column)) {
                    continue;
                }
                const QString text = model->index(row, column, parent).data().toString();
                if (!text.isEmpty()) {
                    out.push_back({text, WhereIs(&view), true});
                }
            }
            const QModelIndex first = model->index(row, 0, parent);
            if (tree != nullptr && tree->isExpanded(first)) {
                walk(first);
            }
        }
    };
    walk(view.rootIndex());
}

// Every text the window shows now, in the order of its widgets.
std::vector<ShownText> ShownTexts(QWidget& root) {
    std::vector<ShownText> out{{root.windowTitle(), WhereIs(&root)}};
    ForEachShown(root, [&](QWidget* w) {
        const std::string where = WhereIs(w);
        if (const auto* label = qobject_cast<QLabel*>(w)) {
            out.push_back({PlainOf(*label), where});
        } else if (const auto* button = qobject_cast<QAbstractButton*>(w)) {
            out.push_back({button->text(), where});
        } else if (const auto* group = qobject_cast<QGroupBox*>(w)) {
            out.push_back({group->title(), where});
        } else if (const auto* bar = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < bar->count(); ++i) {
                if (bar->isTabVisible(i)) {
                    out.push_back({bar->tabText(i), where});
                }
            }
        } else if (const auto* edit = qobject_cast<QLineEdit*>(w)) {
            if (edit->text().isEmpty()) {
                out.push_back({edit->placeholderText(), where});
            }
        } else if (const auto* combo = qobject_cast<QComboBox*>(w)) {
            if (!combo->isEditable()) {
                out.push_back({combo->currentText(), where});
            }
        } else if (const auto* spin = qobject_cast<QSpinBox*>(w)) {
            out.push_back({spin->prefix() + spin->suffix(), where});
            out.push_back({spin->specialValueText(), where});
        } else if (const auto* header = qobject_cast<QHeaderView*>(w)) {
            for (int i = 0; header->model() != nullptr && i < header->count(); ++i) {
                if (!header->isSectionHidden(i)) {
                    out.push_back(
                        {header->model()->headerData(i, header->orientation()).toString(), where});
                }
            }
        } else if (const auto* view = qobject_cast<QAbstractItemView*>(w)) {
            CellsOf(*view, out);
        }
    });
    return out;
}

// ---------------------------------------------------------------------------
// Dates.

// What reads as a date: three numbers joined by the same mark.
const QRegularExpression& DateLike() {
    static const QRegularExpression date(
        QStringLiteral("(?<![\\d.:/-])\\d{1,4}([./-])\\d{1,2}\\1\\d{2,4}(?![\\d.:/-])"));
    return date;
}

// The day a text names in one of the forms lists could show (each
// language's, the US one, the ISO one), within a year of today; none when
// it names none.
std::optional<QDate> DayIn(const QString& text, const QString& form) {
    QDate day = QDate::fromString(text, form);
    if (day.isValid() && !form.contains(QStringLiteral("yyyy")) && day.year() < 1950) {
        day = day.addYears(100);
    }
    if (!day.isValid() || std::abs(day.daysTo(QDate::currentDate())) > 400) {
        return std::nullopt;
    }
    return day;
}

bool NamesADay(const QString& text) {
    static const QStringList forms = [] {
        QStringList all{QStringLiteral("M/d/yy"),     QStringLiteral("MM/dd/yy"),
                        QStringLiteral("yyyy-MM-dd"), QStringLiteral("d.M.yy"),
                        QStringLiteral("dd/MM/yy"),   QStringLiteral("dd-MM-yy")};
        for (const auto& language : kLanguages) {
            const TextLanguage before = GetConsoleLanguage();
            SetConsoleLanguage(language.number);
            all << ConsoleDateFormat();
            SetConsoleLanguage(before);
        }
        return all;
    }();
    for (const QString& form : forms) {
        if (DayIn(text, form)) {
            return true;
        }
    }
    return false;
}

struct DatesSeen {
    int inForm = 0;
    std::vector<std::string> foreign;
};

// The dates of the lists' cells: those in the language's form, and those
// in another.
DatesSeen DatesOf(const std::vector<ShownText>& shown) {
    DatesSeen seen;
    const QString form = ConsoleDateFormat();
    for (const ShownText& text : shown) {
        if (!text.cell) {
            continue;
        }
        auto matches = DateLike().globalMatch(text.text);
        while (matches.hasNext()) {
            const QString date = matches.next().captured(0);
            if (DayIn(date, form)) {
                ++seen.inForm;
            } else if (NamesADay(date)) {
                seen.foreign.push_back(text.where + " \"" + text.text.toStdString() + "\"");
            }
        }
    }
    return seen;
}

// ---------------------------------------------------------------------------
// The day.

constexpr std::string_view kDeputyPassword = "Deputy-Pass-0815";
// Long enough that the follow timer never fires while a step checks
// something else; the waits for another console's change set a short one.
constexpr auto kNever = std::chrono::hours(1);
constexpr auto kShort = std::chrono::milliseconds(300);

using test::Eventually;
using test::SecondConsole;

std::string AddAccount(ConsoleClient& client, std::string_view name, std::uint32_t roles = 0,
                       std::string_view password = {}) {
    TCRVUserObject user;
    user.SetName(name);
    user.SetAuthMode(amPassword);
    user.SetServerRoles(roles);
    user.SetDepartment("Sales");
    if (!password.empty()) {
        user.SetPassword(password);
    }
    return ConsoleRequests(client).AddUser(name, UserRequestDocument(user, UserSecrets::Sent));
}

std::string AddGroup(ConsoleClient& client, std::string_view name,
                     const std::vector<std::string>& members) {
    TCRVGroupObject group;
    group.SetName(name);
    return ConsoleRequests(client).AddGroup(name, GroupRequestDocument(group), members);
}

bool Lists(const SessionListView& view, std::string_view name) {
    for (std::size_t i = 0; i < view.Rows().ShownCount(); ++i) {
        if (view.Rows().Shown(i).cells.at(0) == name) {
            return true;
        }
    }
    return false;
}

void SelectNamed(SessionListView& view, std::string_view name) {
    test::SelectRowNamed(view.GetListTree(),
                         QString::fromUtf8(name.data(), static_cast<int>(name.size())));
}

bool TreeHolds(const QTreeWidget& tree, const QString& name) {
    return !tree.findItems(name, Qt::MatchExactly | Qt::MatchRecursive).isEmpty();
}

// The status rows of the dashboard: the value beside the caption.
QString StatusValue(const DashboardView& dashboard, const QString& caption) {
    const auto rows =
        dashboard.StatusTree()->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
    return rows.isEmpty() ? QString() : rows.front()->text(1);
}

struct EnglishAfterwards {
    ~EnglishAfterwards() { ApplyConsoleLanguage(TextLanguage::English); }
};

// What the day checks on each screen, in one language.
class Screens {
  public:
    Screens(const Language& language, std::set<QString> values)
        : language_(language), english_(language.number), values_(std::move(values)) {}

    // Checks the window as shown now and keeps its picture; the dates in
    // its lists in the language's form are counted.
    int Check(QWidget& window, const std::string& screen) {
        SCOPED_TRACE(screen);
        const QString picture = QStringLiteral("day_%1_%2_%3.png")
                                    .arg(QString::fromLatin1(language_.code))
                                    .arg(++number_, 2, 10, QLatin1Char('0'))
                                    .arg(QString::fromStdString(screen));
        test::LayOut();
        test::KeepPicture(&window, picture);
        const std::vector<ShownText> shown = ShownTexts(window);
        if (language_.number != TextLanguage::English) {
            for (const ShownText& text : shown) {
                QStringList lines = text.text.split(QLatin1Char('\n'));
                if (lines.size() > 1) {
                    lines.prepend(text.text);
                }
                for (const QString& line : lines) {
                    if (values_.contains(line.trimmed())) {
                        continue;
                    }
                    const std::string key = english_.KeyOf(line);
                    EXPECT_TRUE(key.empty()) << screen << ": " << text.where << " reads \""
                                             << line.toStdString() << "\", the English of " << key;
                }
            }
        }
        for (const std::string& cut : CutTexts(window)) {
            ADD_FAILURE() << screen << ": cut off: " << cut;
        }
        const DatesSeen dates = DatesOf(shown);
        for (const std::string& foreign : dates.foreign) {
            ADD_FAILURE() << screen << ": a date not in the form " << StdStr(ConsoleDateFormat())
                          << ": " << foreign;
        }
        return dates.inForm;
    }

    // Texts the server wrote into its log, each in the language the server
    // had then (the days before this one were in other languages): a
    // record, shown as written.
    void AddServerWords(const std::vector<std::string>& words) {
        for (const std::string& word : words) {
            values_.insert(Q(word).trimmed());
        }
    }

    // Checks each page of the dialog's tabs in turn, then goes back to the
    // first.
    void CheckPages(QDialog& dialog, QTabWidget* pages, const std::string& screen) {
        ASSERT_NE(pages, nullptr) << screen;
        const int current = pages->currentIndex();
        for (int i = 0; i < pages->count(); ++i) {
            if (!pages->isTabVisible(i)) {
                continue;
            }
            pages->setCurrentIndex(i);
            Check(dialog, screen + "_" + std::to_string(i + 1));
        }
        pages->setCurrentIndex(current);
    }

  private:
    const Language& language_;
    const EnglishLeftOvers english_;
    // Names and values the day itself typed, and the server's own words.
    std::set<QString> values_;
    int number_ = 0;
};

// The server of every language's day, started once for the suite: the
// languages add their own objects beside the others'.
class DayServer final : public test::LiveConsole {
  public:
    void TestBody() override {}
    void Start() { StartServer(); }
    std::uint16_t Port() const noexcept { return port_; }
};

class LiveDay : public testing::TestWithParam<Language> {
  public:
    static void SetUpTestSuite() {
        server_ = std::make_unique<DayServer>();
        server_->Start();
        if (testing::Test::HasFatalFailure()) {
            server_.reset();
        }
    }
    static void TearDownTestSuite() { server_.reset(); }

  protected:
    static std::unique_ptr<DayServer> server_;
};
std::unique_ptr<DayServer> LiveDay::server_;

// The names of what one language's day makes, apart from the other
// languages' days on the same server.
struct Names {
    explicit Names(const std::string& code)
        : ann("ann_" + code),
          bob("bob_" + code),
          carl("carl_" + code),
          dora("dora_" + code),
          erin("erin_" + code),
          fay("fay_" + code),
          deputy("deputy_" + code),
          sales("Sales_" + code),
          staff("Staff_" + code),
          ops("Ops_" + code),
          ledger("Ledger_" + code + ".crvx"),
          archive("Archive_" + code + ".crvx"),
          notes("Notes_" + code) {}

    // Each name as a value the checks pass over.
    std::set<QString> Values() const {
        std::set<QString> values{QStringLiteral("admin"), QStringLiteral("Team"),
                                 QStringLiteral("Router"), QStringLiteral("Wiki"),
                                 QStringLiteral("Sales")};
        for (const std::string* name : {&ann, &bob, &carl, &dora, &erin, &fay, &deputy, &sales,
                                        &staff, &ops, &ledger, &archive, &notes}) {
            values.insert(Q(*name));
        }
        values.insert(Q(notes + ".crvx"));
        return values;
    }

    std::string ann, bob, carl, dora, erin, fay, deputy, sales, staff, ops, ledger, archive, notes;
};

template <class Found>
std::string IdOf(const Found& found, std::string_view name) {
    if (found == nullptr) {
        throw std::runtime_error("the server lists no " + std::string(name));
    }
    return found->ID();
}

std::string DatabaseId(const ConsoleSession& session, std::string_view name) {
    for (const TCRVFileObject& database : session.databases) {
        if (database.Name() == name) {
            return database.ID();
        }
    }
    throw std::runtime_error("the server lists no " + std::string(name));
}

// What the day starts with: Ann in Sales, Sales in Staff, the deputy who
// works in the second console, and the Ledger database. The Sales
// permission denies an export and an entry and ends in a month; Ann's own
// permission seals a folder (seals are for accounts, not groups).
void MakeTheDaysObjects(ConsoleClient& client, ConsoleSession& session, const Names& names) {
    AddAccount(client, names.ann);
    AddAccount(client, names.bob);
    AddAccount(client, names.deputy, srServerAdmin, kDeputyPassword);
    client.FollowChanges(false);
    const std::string annId = IdOf(session.users.FindByName(names.ann), names.ann);
    AddGroup(client, names.sales, {annId});
    client.FollowChanges(false);
    const std::string salesId = IdOf(session.groups.FindByName(names.sales), names.sales);
    AddGroup(client, names.staff, {salesId});

    TPassFile data;
    TInfo2Item& folder = data.Passwords().Add();
    folder.ID = "Team";
    folder.IsGroup = true;
    folder.SubItems().Add().ID = "Router";
    TInfo2Item& wiki = data.Passwords().Add();
    wiki.ID = "Wiki";
    MemoryStream plain;
    data.SaveToStream(plain, false, TKey256());
    ConsoleRequests(client).UploadDatabase(names.ledger, plain.Bytes());
    client.FollowChanges(false);
    const std::string ledgerId = DatabaseId(session, names.ledger);

    TCRVAccessRights sales;
    sales.UserID = salesId;
    sales.Attr = arOpenDatabase | arRead | arModify | arInsert;
    sales.AttrDeny = arExport;
    sales.ItemDenyRights = {wiki.FingerPrint + "=" + std::to_string(arRead)};
    sales.ExpiryDate = std::floor(Now()) + 30;
    ConsoleRequests(client).AddPermission(ledgerId, sales);
    TCRVAccessRights anns;
    anns.UserID = annId;
    anns.Attr = arOpenDatabase | arRead;
    anns.ItemAllowRights = {folder.FingerPrint + "=" + std::to_string(arRead)};
    anns.SealStatus = ssSealed;
    ConsoleRequests(client).AddPermission(ledgerId, anns);
    client.FollowChanges(false);
}

// A dialog's pages when it has them, else the dialog as it is.
void CheckDialog(Screens& screens, QDialog& dialog, const std::string& screen) {
    if (auto* pages = dialog.findChild<QTabWidget*>()) {
        screens.CheckPages(dialog, pages, screen);
    } else {
        screens.Check(dialog, screen);
    }
}

// Opens the dialog the action opens (the next modal one of the type and,
// when given, of that object name), checks it and cancels it.
template <class Dialog>
void CheckAndCancel(MainWindow& window, MainAction action, Screens& screens,
                    const std::string& screen, const QString& name = {},
                    const std::function<void(Dialog*)>& prepare = {}) {
    bool opened = false;
    OnNextModalOf<Dialog>(
        [&](Dialog* dialog) {
            opened = true;
            if (prepare) {
                prepare(dialog);
            }
            CheckDialog(screens, *dialog, screen);
            dialog->reject();
        },
        name);
    window.Action(action)->trigger();
    EXPECT_TRUE(opened) << screen;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << screen;
}

// Keeps Qt's own captions in the console's table, as the program does.
struct QtTextsInstalled {
    QtTextsInstalled() { QCoreApplication::installTranslator(&texts); }
    ~QtTextsInstalled() { QCoreApplication::removeTranslator(&texts); }
    ConsoleQtTranslator texts;
};

// The view follows what another console changed, on the window's timer
// (shortened here), without a refresh.
bool Follows(MainWindow& window, const std::function<bool()>& shown) {
    window.SetFollowInterval(kShort);
    const bool followed = Eventually(shown);
    window.SetFollowInterval(kNever);
    return followed;
}

TEST_P(LiveDay, NeedsNoRefreshAndShowsNoEnglishCutTextOrForeignDate) {
    ASSERT_NE(server_, nullptr) << "the server did not start";
    const Language& language = GetParam();
    const Names names(language.code);
    const EnglishAfterwards english;
    const QtTextsInstalled qtTexts;
    // The console starts in the language its options keep.
    ApplyConsoleLanguage(language.number);
    Screens screens(language, names.Values());

    test::ConsoleWindow console;
    MainWindow& window = console.window;
    ConsoleSession& session = console.session;
    window.SetFollowInterval(kNever);

    // Signed out, the dashboard shows the sign-in card.
    auto* dashboard = dynamic_cast<DashboardView*>(window.View(ConsoleView::Dashboard));
    ASSERT_NE(dashboard, nullptr);
    EXPECT_EQ(dashboard->Card(), 0);
    screens.Check(window, "sign_in");

    ASSERT_NO_THROW(console.SignIn(server_->Port()));
    ConsoleClient& mine = window.Client();
    ASSERT_NO_THROW(MakeTheDaysObjects(mine, session, names));
    SecondConsole second;
    ASSERT_NO_THROW(test::SignInTo(second.client, server_->Port(), names.deputy, kDeputyPassword));

    // The administrator's first step: the server writes its warnings, its
    // status and its log in the day's language too.
    OnNextModalOf<ServerOptionsDialog>([&](ServerOptionsDialog* dialog) {
        dialog->findChild<QComboBox*>(QStringLiteral("cbLanguage"))
            ->setCurrentIndex(static_cast<int>(language.number) - 1);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    window.Action(MainAction::acServerOptions)->trigger();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    const TDateTime serverInLanguage = Now();

    // The dashboard counts the account the other console adds.
    ASSERT_EQ(window.ActiveView(), dashboard);
    EXPECT_EQ(dashboard->Card(), 1);
    const int accounts = StatusValue(*dashboard, Tr("IDS_21")).toInt();
    ASSERT_NO_THROW(AddAccount(second.client, names.carl));
    EXPECT_TRUE(Follows(window, [&] {
        return StatusValue(*dashboard, Tr("IDS_21")).toInt() == accounts + 1;
    })) << StdStr(StatusValue(*dashboard, Tr("IDS_21")));
    screens.Check(window, "dashboard");

    // Users: the other console's new account shows; one made here and the
    // properties of a group's member open.
    window.OpenSection(nsUsers);
    auto* users = dynamic_cast<SessionListView*>(window.View(ConsoleView::Users));
    ASSERT_NE(users, nullptr);
    ASSERT_NO_THROW(AddAccount(second.client, names.dora));
    EXPECT_TRUE(Follows(window, [&] { return Lists(*users, names.dora); }));
    screens.Check(window, "users");
    OnNextModalOf<UserPropsDialog>([&](UserPropsDialog* dialog) {
        QTest::keyClicks(dialog->Edit(UserPropsLogic::Field::Login), Q(names.erin));
        QTest::keyClicks(dialog->Password(), QStringLiteral("Erin-Pass-2027"));
        screens.CheckPages(*dialog, dialog->Pages(), "new_user");
        dialog->OkButton()->click();
    });
    window.Action(MainAction::acUserAdd)->trigger();
    EXPECT_TRUE(Lists(*users, names.erin));
    SelectNamed(*users, names.ann);
    CheckAndCancel<UserPropsDialog>(window, MainAction::acUserEdit, screens, "user_in_group");

    // Groups: Staff holds Sales, which holds Ann; the other console's new
    // group shows.
    window.OpenSection(nsGroups);
    auto* groups = dynamic_cast<GroupsView*>(window.View(ConsoleView::Groups));
    ASSERT_NE(groups, nullptr);
    ASSERT_NO_THROW(AddGroup(second.client, names.ops, {}));
    EXPECT_TRUE(Follows(window, [&] { return TreeHolds(*groups->Tree(), Q(names.ops)); }));
    groups->Tree()->expandAll();
    screens.Check(window, "groups");
    const auto sales =
        groups->Tree()->findItems(Q(names.sales), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(sales.isEmpty());
    groups->Tree()->setCurrentItem(sales.front());
    CheckAndCancel<GroupPropsDialog>(window, MainAction::acGroupEdit, screens,
                                     "group_with_members");

    // Databases: the other console's new database shows; one made here and
    // the properties of the Ledger open.
    window.OpenSection(nsDatabases);
    auto* databases = dynamic_cast<SessionListView*>(window.View(ConsoleView::Databases));
    ASSERT_NE(databases, nullptr);
    ASSERT_NO_THROW(second.requests.CreateDatabase(names.archive, ""));
    EXPECT_TRUE(Follows(window, [&] { return Lists(*databases, names.archive); }));
    screens.Check(window, "databases");
    OnNextModalOf<QDialog>(
        [&](QDialog* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("edtFileNameNew"))
                ->setText(Q(names.notes));
            CheckDialog(screens, *dialog, "new_database");
            dialog->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
        },
        QStringLiteral("frmAddFile"));
    window.Action(MainAction::acFileAdd)->trigger();
    EXPECT_TRUE(Lists(*databases, names.notes + ".crvx"));
    SelectNamed(*databases, names.ledger);
    CheckAndCancel<QDialog>(window, MainAction::acFileEdit, screens, "database_properties",
                            QStringLiteral("frmFileProps"));

    // The Ledger's permissions: the other console gives Bob one; the Sales
    // permission opens in the editor with its entries.
    SelectNamed(*databases, names.ledger);
    window.Action(MainAction::acPermissions)->trigger();
    auto* permissions = dynamic_cast<PermissionsView*>(window.ActiveView());
    ASSERT_NE(permissions, nullptr);
    TCRVAccessRights bobs;
    ASSERT_NO_THROW(bobs.UserID = IdOf(session.users.FindByName(names.bob), names.bob));
    bobs.Attr = arOpenDatabase | arRead;
    ASSERT_NO_THROW(second.requests.AddPermission(DatabaseId(session, names.ledger), bobs));
    EXPECT_TRUE(Follows(window, [&] { return Lists(*permissions, names.bob); }));
    EXPECT_GT(screens.Check(window, "permissions"), 0) << "the expiry date";
    SelectNamed(*permissions, names.sales);
    CheckAndCancel<PermissionEditorDialog>(
        window, MainAction::acPermissionEdit, screens, "permission_editor", {},
        [](PermissionEditorDialog* editor) {
            editor->LoadEntriesTree();
            editor->EntriesTree()->expandAll();
            if (QTreeWidgetItem* team = editor->EntriesTree()->topLevelItem(0)) {
                editor->EntriesTree()->setCurrentItem(team);
            }
        });
    SelectNamed(*permissions, names.ann);
    bool sealed = false;
    OnNextModalOf<PermissionEditorDialog>([&](PermissionEditorDialog* editor) {
        sealed = true;
        editor->Pages()->setCurrentIndex(2);
        screens.Check(*editor, "sealed_permission");
        editor->reject();
    });
    window.Action(MainAction::acPermissionEdit)->trigger();
    EXPECT_TRUE(sealed);

    // Notifications: the other console's new one shows, and opens.
    window.OpenSection(nsAlerts);
    auto* alerts = dynamic_cast<SessionListView*>(window.View(ConsoleView::Alerts));
    ASSERT_NE(alerts, nullptr);
    const std::size_t alertsBefore = alerts->Rows().RowCount();
    TCRVAlertObject alert;
    alert.SetAlertType(7);
    ASSERT_NO_THROW(second.requests.AddAlert("", AlertRequestDocument(alert)));
    EXPECT_TRUE(Follows(window, [&] { return alerts->Rows().RowCount() == alertsBefore + 1; }));
    screens.Check(window, "alerts");
    alerts->GetListTree()->setCurrentIndex(alerts->GetListTree()->model()->index(0, 0));
    CheckAndCancel<AlertPropsDialog>(window, MainAction::acAlertEdit, screens, "alert_properties");

    // Policies.
    CheckAndCancel<ServerPoliciesDialog>(window, MainAction::acServerPolicies, screens,
                                         "server_policies");
    CheckAndCancel<ClientPolicyDialog>(window, MainAction::acLocalPolicy, screens, "client_policy");

    // The log: what the other console did shows.
    window.OpenSection(nsLog);
    AuditLogView* log = window.LogView();
    ASSERT_NE(log, nullptr);
    const std::size_t linesBefore = log->Rows().RowCount();
    ASSERT_NO_THROW(AddAccount(second.client, names.fay));
    EXPECT_TRUE(Follows(window, [&] { return log->Rows().RowCount() > linesBefore; }));
    // The lines written after the server took the day's language are
    // checked as the rest; those before, a second's leeway included, are
    // the record of other days.
    for (std::size_t i = 0; i < log->Rows().RowCount(); ++i) {
        const TLogEntry& line = log->Rows().Row(i);
        if (line.EventTime <= serverInLanguage + 1.0 / 86400) {
            screens.AddServerWords({line.UserID, line.UserAddress, line.Database, line.EntryID,
                                    line.NewData, line.Reason, line.Category, line.Tags});
        }
    }
    EXPECT_GT(screens.Check(window, "log"), 0) << "the events' dates";

    // The options.
    CheckAndCancel<ServerOptionsDialog>(window, MainAction::acServerOptions, screens,
                                        "server_options");
    CheckAndCancel<QDialog>(window, MainAction::acProgramOptions, screens, "program_options");

    EXPECT_TRUE(session.loggedIn);
    second.client.Disconnect();
    window.Client().Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Languages, LiveDay, testing::ValuesIn(kLanguages),
                         [](const testing::TestParamInfo<Language>& tested) {
                             return std::string(tested.param.code);
                         });

}  // namespace
}  // namespace cv::live_day_test
