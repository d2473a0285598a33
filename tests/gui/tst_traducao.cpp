// Applying a language to the main window: every translated caption shows its message, none is cut
// off by its control, and the start-up discovery fills the language box without starting a switch.

#include "app/JanelaConcordix.h"
#include "app/SideTabWidget.h"
#include "app/Traducao.h"
#include "app/WrapCheckStyle.h"
#include "core/Ini.h"
#include "core/MessageTable.h"
#include "core/QtTranslation.h"
#include "dialogs/Ask.h"

#include "GuiTestSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <utility>

using namespace concordix;
using namespace guitest;

namespace {

// Gives the path in the source tree, so the tests work on the language files as they are kept
// there.
QString shipped(const QString& name)
{
    return QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + name;
}

// The translated properties of the main window, in the order they are set, with their message.
struct Translated
{
    // The object name of a widget, tab page or menu entry, or "lista_arquivos:" followed by a
    // column number for a header caption.
    const char* control;
    Msg message;
};
// Several controls may share a message, as the two verify buttons do. shownText() has to know how
// to read each name in the table; a name it cannot find gives a text in angle brackets that fails
// the comparison.
constexpr Translated kTranslated[] = {
    {"lista_arquivos:0", Msg::FileLabel},
    {"lista_arquivos:1", Msg::KindColumn},
    {"tab01", Msg::SingleFileTab},
    {"tab02", Msg::FoldersTab},
    {"grupo_opcao", Msg::OptionsGroup},
    {"lab06", Msg::LanguageLabel},
    {"rz_sempre_acima", Msg::AlwaysOnTopOption},
    {"rz_minimizar", Msg::MinimizeToTrayOption},
    {"group_pasta", Msg::FoldersGroup},
    {"lab07", Msg::SourceFolderLabel},
    {"lab08", Msg::DestinationFolderLabel},
    {"rz_subdiretorios", Msg::IncludeSubfoldersOption},
    {"bt_verificar01", Msg::VerifyButton},
    {"bt_verificar02", Msg::VerifyButton},
    {"lab09", Msg::RejectedListLabel},
    {"group_arquivo", Msg::FileLabel},
    {"lab01", Msg::SourceFileLabel},
    {"lab02", Msg::DestinationFileLabel},
    {"lab03", Msg::DragDropHint},
    {"lab04", Msg::SourceFileLabel},
    {"lab05", Msg::DestinationFileLabel},
    {"md5_origem", Msg::DigestLabel},
    {"md5_destino", Msg::DigestLabel},
    {"bt_copiar", Msg::CopyRejectedButton},
    {"Sobre1", Msg::About},
    {"RestaurarMinimizar1", Msg::RestoreMinimizeEntry},
    {"Sair1", Msg::QuitEntry},
    {"title_memoria", Msg::MemoryInUseLabel},
    {"image_site", Msg::VisitWebSiteHint},
    {"rz_extras", Msg::ExtrasOption},
    {"rz_ler_disco", Msg::ReadFromDeviceOption},
    {"lista_arquivos:4", Msg::PathColumn},
};

template <typename T>
T* child(JanelaConcordix& w, const char* name)
{
    return guitest::control<T>(&w, name);
}

// Looks at the menu's direct entries only, not into submenus. A null result tells shownText() to
// go on and search the widgets.
QAction* menuEntry(JanelaConcordix& w, const QString& name)
{
    for (QAction* a : w.trayMenu()->actions()) {
        if (a->objectName() == name)
            return a;
    }
    return nullptr;
}

// What control `name` shows now, found by its object name.
QString shownText(JanelaConcordix& w, const QString& name)
{
    // The column number is the part after the colon: "lista_arquivos:4" reads the header text of
    // column 4 from the view's model.
    if (name.startsWith(QLatin1String("lista_arquivos:"))) {
        auto* view = guitest::control<QTreeView>(&w, "lista_arquivos");
        return view->model()->headerData(name.section(QLatin1Char(':'), 1).toInt(), Qt::Horizontal)
            .toString();
    }
    if (name == QLatin1String("tab01") || name == QLatin1String("tab02")) {
        // The name belongs to the page, but the caption belongs to the tab widget, so the page's
        // index has to be found first.
        auto* tabs = guitest::control<QTabWidget>(&w, "page_controle");
        return tabs->tabText(tabs->indexOf(w.findChild<QWidget*>(name)));
    }
    // Menu entries are actions and not widgets, so the widget search below would never find them.
    if (QAction* entry = menuEntry(w, name))
        return entry->text();
    QWidget* widget = w.findChild<QWidget*>(name);
    // A text is returned instead of reading through a null pointer, so the failed comparison says
    // which control is absent.
    if (!widget)
        return QStringLiteral("<no control %1>").arg(name);
    if (name == QLatin1String("image_site")) {
        // The hint as a reader sees it, whether it was stored as plain text or escaped.
        const QString tip = widget->toolTip();
        if (!Qt::mightBeRichText(tip))
            return tip;
        // Setting the tooltip as HTML and reading it back as plain text undoes the escaping:
        // "&lt;b&gt;" comes back as "<b>".
        QTextDocument doc;
        doc.setHtml(tip);
        return doc.toPlainText();
    }
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->title();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    return QStringLiteral("<unknown kind of %1>").arg(name);
}

QString expectedCaption(const MessageList& table, Msg m)
{
    // The message number is the index in the table. In a table of ten entries M9 is the last one
    // read and M10 gives the built-in text, while an empty entry inside the table stays empty. The
    // table must not be null here.
    const int n = int(m);
    const QString text = n < table->size() ? table->at(n) : MessageTable::fallback(m);
    // The web site hint is compared exactly as the table holds it; for the other captions the line
    // breaks are normalised first.
    return m == Msg::VisitWebSiteHint ? text : normalizedLineBreaks(text);
}

// Width and height that `text` needs in `font`, line breaks kept, no wrapping.
QSize textSize(const QFont& font, const QString& text)
{
    const QFontMetrics fm(font);
    // The rectangle is far larger than any caption, so only the text's own breaks make lines. With
    // TextShowMnemonic the "&" of a shortcut takes no room: "&Verificar" is measured as
    // "Verificar".
    return fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::TextShowMnemonic, text).size();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as a failure. The file is closed when the function returns, so the
    // caller can have it read straight away.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The captions of a real question's Yes and No buttons, "&" dropped.
QStringList yesNoShown()
{
    QStringList shown;
    // Has to exist before the question is asked, because Ask::question() does not return until the
    // box is answered.
    ModalAnswerer closer(ModalAnswerer::Scope::MessageBoxes);
    closer.handle([&](QWidget* w, const Seen&) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // Yes comes first, the order in which the expected lists are written.
        for (QMessageBox::StandardButton which : {QMessageBox::Yes, QMessageBox::No})
            shown << box->button(which)->text().remove(QLatin1Char('&'));
        // Answers the box after both captions are read; this click is what lets the question below
        // return.
        box->button(QMessageBox::No)->click();
    });
    Ask::question(Ask::AboveAll, QStringLiteral("?"), Ask::Yes | Ask::No);
    return shown;
}

} // namespace

// All cases share one window, built once in initTestCase(). Resetting the message table between
// rows does not promise any particular captions, so a case that depends on them applies a language
// itself first.
class tst_Traducao : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void everyControlShowsItsMessage_data() { addShippedLanguages(); }
    void everyControlShowsItsMessage();
    void noCaptionCutOff_data() { addShippedLanguages(); }
    void noCaptionCutOff();
    void digestLabelsKeepTheirDigest();
    void applyingTwiceChangesNothing();
    void missingOrShortFile_data();
    void missingOrShortFile();
    void markupShownAsWritten();
    void startupFillsLanguageBox_data();
    void startupFillsLanguageBox();
    void noLanguageFileKeepsDesign();
    void qtTextsFollowTheFile_data();
    void qtTextsFollowTheFile();

private:
    // One row for each shipped language, shared by the caption test and the cut-off test so that
    // both cover the same files.
    static void addShippedLanguages()
    {
        QTest::addColumn<QString>("file");
        for (const char* name : {"portugues.ini", "english.ini", "espanol.ini"})
            QTest::newRow(name) << shipped(QLatin1String(name));
    }
    QStringList allTexts();
    void verifyShows(const MessageList& table);

    // Declared before the window and therefore destroyed after it, so the settings folder outlasts
    // the window that uses it.
    QTemporaryDir m_config;
    std::unique_ptr<JanelaConcordix> m_janela;
    QStringList m_designTexts;
};

void tst_Traducao::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Has to come before the window is built, so that a configuration path worked out at start-up
    // leads into the temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    m_janela = std::make_unique<JanelaConcordix>();
    m_janela->setPauses(WindowPauses::none());
    // The window as designed, whatever the start-up found beside the test program.
    MessageTable::publish(nullptr);
    m_janela->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_janela.get()));
}

void tst_Traducao::init()
{
    // Each row starts from the same state, with no table left over from the row before.
    MessageTable::publish(nullptr);
}

void tst_Traducao::cleanup()
{
    MessageTable::publish(nullptr);
    // Qt's own translation is held apart from the message table, so it needs its own reset;
    // otherwise the button captions of one row would carry over into the next.
    useQtTranslation(QLocale::c());
}

// Collects the captions in the order of kTranslated, so two lists taken at different times can be
// compared entry by entry.
QStringList tst_Traducao::allTexts()
{
    QStringList texts;
    for (const Translated& t : kTranslated)
        texts.append(shownText(*m_janela, QLatin1String(t.control)));
    return texts;
}

// A failed check returns from this function only. The test is then marked as failed, but its
// caller still runs on.
void tst_Traducao::verifyShows(const MessageList& table)
{
    for (const Translated& t : kTranslated) {
        const QString name = QLatin1String(t.control);
        const QString expected = expectedCaption(table, t.message);
        // The message names the control and the message number, which a plain comparison of two
        // texts would not show.
        QVERIFY2(shownText(*m_janela, name) == expected,
                 qPrintable(QStringLiteral("%1 shows \"%2\", not message %3 \"%4\"")
                                .arg(name, shownText(*m_janela, name)).arg(int(t.message)).arg(expected)));
    }
    // The title is the same in each language and must come through a translation unchanged.
    QCOMPARE(m_janela->windowTitle(), QStringLiteral("Concordix"));
}

void tst_Traducao::everyControlShowsItsMessage()
{
    QFETCH(QString, file);
    traduzir(*m_janela, file);
    const MessageList table = MessageTable::load(file);
    // The file is loaded a second time to get the expected texts. The count makes sure that the
    // file reaches the last message, so no built-in text can quietly fill in for one that is
    // missing.
    QCOMPARE(table->size(), kMessageCount); // M0 up, every message
    // Compares the contents and not the pointers, since the table in force and this one come from
    // two separate loads.
    QCOMPARE(*MessageTable::current(), *table);
    verifyShows(table);
    // Both verify buttons, both source labels and both destination labels say the same.
    QCOMPARE(child<QToolButton>(*m_janela, "bt_verificar01")->text(), child<QToolButton>(*m_janela, "bt_verificar02")->text());
    QCOMPARE(child<QLabel>(*m_janela, "lab01")->text(), child<QLabel>(*m_janela, "lab04")->text());
    QCOMPARE(child<QLabel>(*m_janela, "lab02")->text(), child<QLabel>(*m_janela, "lab05")->text());

    // Pictures are saved only when this variable is set. For english.ini they are
    // english-tab01.png and english-tab02.png in that folder.
    const QString dir = qEnvironmentVariable("CONCORDIX_SHOTS_DIR");
    if (!dir.isEmpty()) {
        const QString base = dir + QLatin1Char('/') + QFileInfo(file).baseName();
        child<QTabWidget>(*m_janela, "page_controle")->setCurrentIndex(0);
        m_janela->grab().save(base + "-tab01.png");
        child<QTabWidget>(*m_janela, "page_controle")->setCurrentIndex(1);
        m_janela->grab().save(base + "-tab02.png");
        // Goes back to the first tab, as the cases that follow use the same window.
        child<QTabWidget>(*m_janela, "page_controle")->setCurrentIndex(0);
    }
}

void tst_Traducao::noCaptionCutOff()
{
    QFETCH(QString, file);
    traduzir(*m_janela, file);
    JanelaConcordix& w = *m_janela;
    QStringList cut;
    // Collects the captions that do not fit instead of stopping at the first, so one run lists
    // them all in the final check.
    auto check = [&](const QString& what, bool fits) {
        if (!fits)
            cut.append(what);
    };

    // Labels that keep to one line (or the lines the text itself breaks into).
    for (const char* name : {"lab01", "lab02", "lab04", "lab05", "lab06", "lab07", "lab08", "lab09",
                             "title_memoria", "md5_origem", "md5_destino"}) {
        QLabel* label = child<QLabel>(w, name);
        // Measured in the label's own font, so a caption with a line break counts both of its
        // lines in the height.
        const QSize need = textSize(label->font(), label->text());
        const QRect room = label->contentsRect();
        check(label->objectName() + ": " + label->text(),
              need.width() <= room.width() && need.height() <= room.height());
    }
    // A digest follows the prefix in the same label: the prefix may take no more room than the
    // design's "MD5:", or else the prefix and the widest digest this font can show must fit.
    {
        QLabel* label = child<QLabel>(w, "md5_origem");
        const QFontMetrics fm(label->font());
        // In a proportional font the hex digits differ in width. Repeating the widest one 32
        // times, the length of an MD5 digest in hex, gives a width that no real digest exceeds.
        QChar widest = QLatin1Char('0');
        for (QChar c : QStringLiteral("0123456789ABCDEF")) {
            if (fm.horizontalAdvance(c) > fm.horizontalAdvance(widest))
                widest = c;
        }
        const QString withDigest = label->text() + QLatin1Char(' ') + QString(32, widest);
        // Either condition is enough. A prefix no wider than the built-in one passes even if the
        // widest digest would not fit, and only a wider prefix has to prove that it leaves enough
        // room.
        const bool noWiderThanDesign =
            fm.horizontalAdvance(label->text()) <= fm.horizontalAdvance(MessageTable::fallback(Msg::DigestLabel));
        check(QStringLiteral("md5_origem with a digest (needs %1, has %2): ")
                      .arg(fm.horizontalAdvance(withDigest))
                      .arg(label->contentsRect().width()) + withDigest,
              noWiderThanDesign || fm.horizontalAdvance(withDigest) <= label->contentsRect().width());
    }
    // The drag-and-drop hint wraps inside its label; no word may be wider than the label.
    {
        QLabel* label = child<QLabel>(w, "lab03");
        const QFontMetrics fm(label->font());
        // Wrapping happens between words only, so a word wider than the label makes the rectangle
        // wider than the label and fails the width check. The great height leaves room for as many
        // lines as the text takes.
        const QRect need = fm.boundingRect(QRect(0, 0, label->contentsRect().width(), 100000),
                                           Qt::TextWordWrap, label->text());
        check("lab03: " + label->text(),
              need.width() <= label->contentsRect().width()
                  && need.height() <= label->contentsRect().height());
    }
    for (const char* name : {"grupo_opcao", "group_pasta", "group_arquivo"}) {
        QGroupBox* box = child<QGroupBox>(w, name);
        // initFrom() copies the general state such as rectangle, font and palette, but not the
        // title, its alignment or the parts to lay out. Those are set by hand, or the style could
        // not place the title as it does in the window.
        QStyleOptionGroupBox opt;
        opt.initFrom(box);
        opt.text = box->title();
        opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        opt.textAlignment = box->alignment();
        const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &opt,
                                                         QStyle::SC_GroupBoxLabel, box);
        // right() is the last pixel inside the rectangle, so in a box 200 wide it may be 199 at
        // most; hence the strict comparison. The title must also fit the rectangle that the style
        // gives it.
        check(box->objectName() + ": " + box->title(),
              label.right() < box->width() && textSize(box->font(), box->title()).width() <= label.width());
    }
    // Check boxes: the caption stands in the box's contents rectangle, beside the indicator; the
    // two option boxes wrap it there.
    for (const char* name : {"rz_sempre_acima", "rz_minimizar", "rz_subdiretorios", "rz_extras", "rz_ler_disco"}) {
        QCheckBox* box = child<QCheckBox>(w, name);
        QStyleOptionButton opt;
        opt.initFrom(box);
        opt.text = box->text();
        const QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
        // The style tells which boxes wrap their caption. The others are measured without
        // wrapping, so they have to fit with just the line breaks in their text.
        const int wrap = qobject_cast<WrapCheckStyle*>(box->style()) ? int(Qt::TextWordWrap) : 0;
        const QRect need = QFontMetrics(box->font()).boundingRect(
            QRect(0, 0, room.width(), 100000), wrap | Qt::TextShowMnemonic,
            normalizedLineBreaks(box->text()));
        check(box->objectName() + ": " + box->text()
                  + QStringLiteral(" (needs %1x%2, has %3x%4)")
                        .arg(need.width()).arg(need.height()).arg(room.width()).arg(room.height()),
              need.width() <= room.width() && need.height() <= room.height());
    }
    for (const char* name : {"bt_verificar01", "bt_verificar02", "bt_copiar"}) {
        QAbstractButton* button = child<QAbstractButton>(w, name);
        // The size hint takes in the caption together with the style's margins and an icon if
        // there is one, so a button smaller than its hint would not show everything.
        const QSize hint = button->sizeHint();
        check(button->objectName() + ": " + button->text(),
              hint.width() <= button->width() && hint.height() <= button->height());
    }
    // The tabs: a fixed tab with the picture on the left and the caption beside it.
    {
        QTabBar* bar = child<QTabWidget>(w, "page_controle")->tabBar();
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab = bar->tabRect(i);
            // With a picture 16 pixels wide the caption starts at 6 + 16 + 6 = 28, and a tab 120
            // wide leaves it 120 - 28 - 2 = 90.
            const int left = 6 + bar->iconSize().width() + 6;
            const QSize room(tab.width() - left - 2, tab.height() - 2);
            const QSize need = textSize(bar->font(), normalizedLineBreaks(bar->tabText(i)));
            check("tab " + bar->tabText(i), need.width() <= room.width() && need.height() <= room.height());
        }
    }
    // Header sections of the rejected-files list.
    {
        QHeaderView* header = child<QTreeView>(w, "lista_arquivos")->header();
        // The margin stands on both sides of the text, so it is counted twice below.
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        // Only columns 0 and 1 are measured here.
        for (int i = 0; i < 2; ++i) {
            const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
            check("header " + text,
                  textSize(header->font(), text).width() + 2 * margin <= header->sectionSize(i));
        }
    }
    // The language box shows the display names.
    {
        QComboBox* box = child<QComboBox>(w, "idiomas");
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        // The edit field is what remains beside the arrow, so a name that fits the whole box may
        // still be too wide.
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                         QStyle::SC_ComboBoxEditField, box);
        for (const char* name : {"portugues.ini", "english.ini", "espanol.ini"}) {
            // The names are read from the files and not from the box, so the check does not depend
            // on what the box holds at the moment.
            const QString display = RegIni::ReadString(shipped(QLatin1String(name)),
                                                       QStringLiteral("info"),
                                                       QStringLiteral("idioma"), QString());
            check("language box: " + display, textSize(box->font(), display).width() <= field.width());
        }
    }
    QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("cut off: ") + cut.join(QStringLiteral(" | "))));
}

// A digest on show stays through a translation, behind the new prefix; a label that shows no
// digest of its own (the text put there by something else) goes back to the prefix alone.
void tst_Traducao::digestLabelsKeepTheirDigest()
{
    traduzir(*m_janela, shipped(QStringLiteral("english.ini")));
    const QString digest = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    // The window itself is told of this digest, which is why it can show it again after the
    // language changes. Side 1 is shown by md5_origem.
    m_janela->showDigest(1, QStringLiteral("/no/such/a"), digest);
    // The window is shared with the next cases: no digest of this one stays for them to see.
    const auto forget = qScopeGuard([this] { m_janela->showDigest(1, QString(), QString()); });
    // Set directly on the label and not through showDigest(), so the window knows of no digest for
    // this side and the translation brings back the bare prefix.
    child<QLabel>(*m_janela, "md5_destino")->setText(lerid(Msg::DigestLabel) + QLatin1Char(' ') + digest);
    traduzir(*m_janela, shipped(QStringLiteral("espanol.ini")));
    // Applying the file has also changed the current table, so the prefix looked up here is
    // already the Spanish one.
    QCOMPARE(child<QLabel>(*m_janela, "md5_origem")->text(), lerid(Msg::DigestLabel) + QLatin1Char(' ') + digest);
    QCOMPARE(child<QLabel>(*m_janela, "md5_destino")->text(), lerid(Msg::DigestLabel));
}

void tst_Traducao::applyingTwiceChangesNothing()
{
    traduzir(*m_janela, shipped(QStringLiteral("english.ini")));
    const QStringList once = allTexts();
    // The picture catches what the texts cannot show, such as a control that moves or changes size
    // on the second pass.
    const QPixmap before = m_janela->grab();
    traduzir(*m_janela, shipped(QStringLiteral("english.ini")));
    QCOMPARE(allTexts(), once);
    QCOMPARE(m_janela->grab().toImage(), before.toImage());
}

// The first row has every caption read from the built-in texts. The second has nine numbered keys
// and X, ten in all, so its table runs from M0 to M9: M5 is absent and leaves group_pasta empty,
// while lab09 and md5_destino lie beyond the end and show the built-in texts.
void tst_Traducao::missingOrShortFile_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no such file
    QTest::addColumn<QList<std::pair<QString, QString>>>("expected");
    using Shows = QList<std::pair<QString, QString>>;

    QTest::newRow("no such file")
        << QByteArray()
        << Shows{{"tab01", QString::fromUtf8("MD5 \nÚnico Arquivo")},
                 {"bt_verificar01", "&Verificar"}, {"md5_origem", "MD5:"},
                 {"rz_minimizar", "Minimizar\nBandeja Sistema"}, {"Sair1", "&Sair"},
                 {"lista_arquivos:1", "Tipo Erro"}};
    // Ten keys: entries past the tenth read as the built-in texts; a missing key inside the
    // table reads empty.
    QTest::newRow("short file with a gap")
        << QByteArray("[traducao]\r\nM0=Zero|Tab\r\nM1=Um\r\nM2=Dois\r\nM3=Tres\r\nM4=Quatro\r\n"
                      "M6=Seis\r\nM7=Sete\r\nM8=Oito\r\nM9=&Nove\r\nX=x\r\n")
        << Shows{{"tab01", "Zero\nTab"}, {"group_pasta", ""}, {"bt_verificar02", "&Nove"},
                 {"lab09", QString::fromUtf8("Lista de Arquivos Não Aprovados")},
                 {"md5_destino", "MD5:"}};
}

void tst_Traducao::missingOrShortFile()
{
    QFETCH(QByteArray, file);
    using Shows = QList<std::pair<QString, QString>>;
    // The alias is needed because a comma between template arguments would be taken as a separator
    // between the macro's own arguments.
    QFETCH(Shows, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("idioma.ini"));
    // With no content the file is not created, so the path leads to nothing.
    if (!file.isEmpty())
        QVERIFY(writeFile(path, file));
    // English is applied first so that the built-in Portuguese texts have to be set anew; captions
    // simply left alone would fail.
    traduzir(*m_janela, shipped(QStringLiteral("english.ini")));
    traduzir(*m_janela, path);
    for (const auto& [control, text] : expected)
        QCOMPARE(shownText(*m_janela, control), text);
    // The rows list only some of the captions. This compares the remaining ones with the table in
    // force as well.
    verifyShows(MessageTable::current());
}

void tst_Traducao::markupShownAsWritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("idioma.ini"));
    // Keys up to M70, so that the table reaches the hint.
    QByteArray text = "[traducao]\r\nM3=<i>Idioma</i>\r\nM70=<b>site</b> & <a href=\"x\">x</a>\r\n";
    // The length of the table follows from the number of keys. The two messages above and these 69
    // make 71 keys, so the indexes run from 0 to 70 and M70 is the last one inside.
    for (int i = 0; i < 69; ++i)
        text += "X" + QByteArray::number(i) + "=x\r\n";
    QVERIFY(writeFile(path, text));
    traduzir(*m_janela, path);
    QCOMPARE(child<QLabel>(*m_janela, "lab06")->text(), QStringLiteral("<i>Idioma</i>"));
    // text() returns the string with its tags whatever the format, so the format is checked too:
    // only as plain text does the label show the tags and not act on them.
    QCOMPARE(child<QLabel>(*m_janela, "lab06")->textFormat(), Qt::PlainText);
    QCOMPARE(shownText(*m_janela, QStringLiteral("image_site")),
             QStringLiteral("<b>site</b> & <a href=\"x\">x</a>"));
}

void tst_Traducao::startupFillsLanguageBox_data()
{
    QTest::addColumn<QByteArray>("config");
    // The file whose messages must be in force afterwards. It need not exist in the folder, as the
    // last row shows.
    QTest::addColumn<QString>("applied");
    // The position among the names in the box, which stand in the order English, Español,
    // Português; -1 means that none is selected.
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("yesNo"); // Qt's own buttons
    const QStringList items{"English", QString::fromUtf8("Español"), QString::fromUtf8("Português")};
    // Without settings Portuguese is applied, and it stands last in the box at index 2.
    QTest::newRow("first start") << QByteArray() << "portugues.ini" << 2
                                 << QStringList{"Sim", QString::fromUtf8("Não")};
    QTest::newRow("English chosen last time")
        << QByteArray("[opcao]\r\nidioma_arquivo=english.ini\r\nnome_idioma=English\r\n")
        << "english.ini" << 0 << QStringList{"Yes", "No"};
    QTest::newRow("Spanish chosen last time")
        << QByteArray("[opcao]\r\nidioma_arquivo=espanol.ini\r\nnome_idioma=Español\r\n")
        << "espanol.ini" << 1 << QStringList{QString::fromUtf8("Sí"), "No"};
    // The window falls back on the built-in Portuguese messages, but there is no file to name a
    // locale, so Qt's own buttons stay in English. No entry matches the missing file, so none is
    // selected.
    QTest::newRow("chosen file removed since")
        << QByteArray("[opcao]\r\nidioma_arquivo=klingon.ini\r\nnome_idioma=Klingon\r\n")
        << "klingon.ini" << -1 << QStringList{"Yes", "No"};
}

void tst_Traducao::startupFillsLanguageBox()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, applied);
    QFETCH(int, selected);
    QFETCH(QStringList, yesNo);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The slash at the end matters, because the file names are joined straight on to this path.
    const QString folder = dir.filePath(QStringLiteral("Idiomas/"));
    QVERIFY(QDir().mkpath(folder));
    for (const char* name : {"portugues.ini", "english.ini", "espanol.ini"})
        QVERIFY(QFile::copy(shipped(QLatin1String(name)), folder + QLatin1String(name)));
    // Removes what the row before has left, so that the first-start row really runs without
    // settings. The row's own settings must be written before the discovery reads them.
    QFile::remove(m_janela->settingsFile());
    if (!config.isEmpty())
        QVERIFY(writeFile(m_janela->settingsFile(), config));

    QComboBox* box = child<QComboBox>(*m_janela, "idiomas");
    // Set up before the discovery runs, so it also records a change sent while the box is being
    // filled.
    QSignalSpy changes(box, &QComboBox::currentIndexChanged);
    carregar_idiomas(*m_janela, folder);

    QCOMPARE(box->count(), 3);
    QCOMPARE(box->itemText(0), QStringLiteral("English"));
    QCOMPARE(box->itemText(1), QString::fromUtf8("Español"));
    QCOMPARE(box->itemText(2), QString::fromUtf8("Português"));
    QCOMPARE(box->currentIndex(), selected);
    // Selecting the language in force is not a user's choice: no switch may start from it.
    QCOMPARE(changes.count(), 0);
    verifyShows(MessageTable::load(folder + applied));
    // The settings written above hold no such section, so these three entries come from the
    // discovery itself.
    QCOMPARE(RegIni::ReadSectionValues(m_janela->settingsFile(), QStringLiteral("idiomas_instalados")).size(), 3);
    QCOMPARE(yesNoShown(), yesNo);
}

void tst_Traducao::noLanguageFileKeepsDesign()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile::remove(m_janela->settingsFile());
    // The box is shared with the start-up rows and may still hold their names, which would spoil
    // the count of zero below.
    child<QComboBox>(*m_janela, "idiomas")->clear();
    traduzir(*m_janela, QString()); // the design captions: every read past an empty table
    const QStringList design = allTexts();
    // This folder was never created, so the discovery finds no language.
    carregar_idiomas(*m_janela, dir.filePath(QStringLiteral("Idiomas/")));
    QCOMPARE(child<QComboBox>(*m_janela, "idiomas")->count(), 0);
    QCOMPARE(allTexts(), design);
    // The settings file was deleted above, so its absence shows that a discovery without languages
    // writes nothing.
    QVERIFY(!QFile::exists(m_janela->settingsFile()));
}

void tst_Traducao::qtTextsFollowTheFile_data()
{
    QTest::addColumn<QByteArray>("info"); // the [info] section of a language file; empty: no file
    QTest::addColumn<QStringList>("yesNo");

    const QByteArray head = "[info]\r\nidioma=X\r\n";
    QTest::newRow("its locale") << head + "locale=es_ES\r\n"
                                << QStringList{QString::fromUtf8("Sí"), "No"};
    // The captions come from Qt's own translation files, so a locale works even if no message file
    // is shipped for its language. The German ones have to be installed with Qt for this row to
    // pass.
    QTest::newRow("a locale we ship no file for") << head + "locale=de_DE\r\n"
                                                  << QStringList{"Ja", "Nein"};
    QTest::newRow("no locale: Qt's English") << head << QStringList{"Yes", "No"};
    QTest::newRow("a locale without Qt's translation: English") << head + "locale=sw_KE\r\n"
                                                                << QStringList{"Yes", "No"};
    // The value is not the name of a locale, so it must count as none. If it were used as a path,
    // "Ja" and "Nein" could appear.
    QTest::newRow("a path for a locale: English")
        << head + "locale=../../../usr/share/qt6/translations/qtbase_de\r\n"
        << QStringList{"Yes", "No"};
    QTest::newRow("no file: English") << QByteArray() << QStringList{"Yes", "No"};
}

// Qt's texts change with the messages, from the language in force before (Portuguese here) to the
// one of the file applied; a file that names no usable locale takes the old language's away.
void tst_Traducao::qtTextsFollowTheFile()
{
    QFETCH(QByteArray, info);
    QFETCH(QStringList, yesNo);
    traduzir(*m_janela, shipped(QStringLiteral("portugues.ini")));
    // Makes sure that the Portuguese buttons are really there, or the English rows could pass
    // without anything having been removed. The extra parentheses keep the commas of the list
    // inside one macro argument.
    QCOMPARE(yesNoShown(), (QStringList{"Sim", QString::fromUtf8("Não")}));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("idioma.ini"));
    // The message section is added to each file, so the rows differ only in what their [info]
    // section says about the locale.
    if (!info.isEmpty())
        QVERIFY(writeFile(path, info + "[traducao]\r\nM0=x\r\n"));
    traduzir(*m_janela, path);
    QCOMPARE(yesNoShown(), yesNo);
}

CONCORDIX_GUI_TEST_MAIN(tst_Traducao)

#include "tst_traducao.moc"
