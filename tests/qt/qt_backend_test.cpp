// The Qt backend on the offscreen platform: the real program's windows as Qt builds them, and
// clicks, keys, time, the error box and the end of the session going through Qt to the core.
#include <canberra.h>

#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/Brimlet.h"
#include "platform/qt/qt_backend.h"
#include "tests/registry_fixture.h"
#include "windows/Unit3.h"
#include "windows/unit1.h"
#include "windows/unit2.h"

// The desktop's sound server as the alert player meets it. The backend plays the alerts in this
// program started again as its player; there this definition stands in for libcanberra's: each
// sound lasts 50 ms, and its start and end are appended to the file that
// BRIMLET_TEST_SOUND_LOG names. (The player runs before the program's own start: nothing here
// may rely on a global being constructed.)
extern "C" int ca_context_play_full(ca_context* context, uint32_t, ca_proplist*, ca_finish_callback_t ended,
                                    void* userdata) {
    const auto note = [](const char* what) {
        if (const char* log = std::getenv("BRIMLET_TEST_SOUND_LOG")) std::ofstream(log, std::ios::app) << what << '\n';
    };
    note("start");
    std::thread([=] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        note("end");
        ended(context, 0, CA_SUCCESS, userdata);
    }).detach();
    return CA_SUCCESS;
}

namespace {

QWidget* Native(const TControl& control) {
    return static_cast<QWidget*>(control.native);
}

template <class T = QWidget>
T* Widget(const TForm* form, const char* name) {
    TControl* control = form->FindControl(name);
    return control ? qobject_cast<T*>(Native(*control)) : nullptr;
}

// Input as the window system delivers it: to the window, at a point of it.
void Click(QWidget* widget, bool twice = false) {
    QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, widget->rect().center());
    if (twice)
        QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, at);
    else
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
}

void Press(const TForm* form, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(Native(*form)->windowHandle(), key, modifiers);
}

bool Eventually(const std::function<bool()>& condition, int ms = 3000) {
    return QTest::qWaitFor(condition, ms);
}

bool OnScreen(const TForm* form) {
    return form && Native(*form) && Native(*form)->isVisible();
}

// The error box on the screen: modal in Qt's sense when it answers the user, else modal by the
// backend's own hold on the program's windows.
QMessageBox* OpenBox() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) return box;
    return nullptr;
}

// An error box that is open, or closed but still in its loop, which has yet to return.
bool InABox() {
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](QWidget* w) { return qobject_cast<QMessageBox*>(w); });
}

class QtProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "qt_backend_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }

    void SetUp() override {
        store = MakeRegistryFixture();
        store->reset();
        DelayCode = SoundFlag = 0;
        DelayCodeSet = SoundFlagSet = false;
    }

    // Runs the whole program. The steps run one after the other in its message loop, then the
    // program is asked to end; while an error box is up they wait for its loop to end.
    int run(std::vector<std::function<void()>> steps) {
        size_t step = 0;
        std::function<void()> next = [&] {
            QTimer::singleShot(10, scope.get(), [&] {
                if (InABox()) return next();
                if (step == steps.size()) return Application->Terminate();
                steps[step++]();
                next();
            });
        };
        next();
        const int exitCode = Brimlet();
        scope = std::make_unique<QObject>();  // forgets the steps still to come
        return exitCode;
    }

    // Runs `handle` in the loop of the next error box, once it is open.
    void onceABoxIsOpen(std::function<void()> handle) {
        QTimer::singleShot(5, scope.get(), [this, handle] {
            if (OpenBox())
                handle();
            else
                onceABoxIsOpen(handle);
        });
    }

    std::optional<RegistryValue> stored(const char* name) { return store->get(kSettingsKey, name); }

    std::unique_ptr<RegistryFixture> store;
    std::unique_ptr<QObject> scope = std::make_unique<QObject>();
};

// The control's text, in the font it is drawn in, fits within it: no glyph is cut off.
void ExpectTextFits(QWidget& widget, const std::string& what) {
    if (auto* label = qobject_cast<QLabel*>(&widget)) {
        const QSize needed =
            label->wordWrap() ? QSize(label->width(), label->heightForWidth(label->width())) : label->sizeHint();
        EXPECT_LE(needed.width(), label->width()) << what;
        EXPECT_LE(needed.height(), label->height()) << what;
        EXPECT_GE(label->geometry().left(), 0) << what;
        EXPECT_LE(label->geometry().right(), label->parentWidget()->width()) << what;
    } else if (auto* button = qobject_cast<QAbstractButton*>(&widget)) {
        // Within the push button's face, or beside the radio button's circle.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const bool radio = qobject_cast<QRadioButton*>(button);
        const QRect room =
            button->style()->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents,
                                            &option, button);
        EXPECT_LE(button->fontMetrics().horizontalAdvance(QString(button->text()).remove('&')), room.width()) << what;
        EXPECT_LE(room.right(), button->rect().right()) << what;
        EXPECT_GE(room.left(), 0) << what;
    } else if (auto* frame = qobject_cast<QGroupBox*>(&widget); frame && !frame->title().isEmpty()) {
        EXPECT_LE(frame->fontMetrics().horizontalAdvance(QString(frame->title()).remove('&')) + 16, frame->width())
            << what;
    }
}

// The faces that the packages bring for the fonts that the layouts name.
const std::map<std::string, std::string> kFaces = {{"MS Sans Serif", "Liberation Sans"},
                                                   {"Tahoma", "DejaVu Sans Condensed"},
                                                   {"Verdana", "DejaVu Sans"}};

TEST_F(QtProgram, TheWindowsAreBuiltFromTheirLayouts) {
    run({[&] {
        // The popup: a blue borderless banner with yellow text, centred, that never takes the focus.
        QWidget* popup = Native(*Form2);
        ASSERT_TRUE(OnScreen(Form2));
        EXPECT_EQ(popup->size(), QSize(191, 25));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(popup->pos(), QPoint((screen.width() - 191) / 2, (screen.height() - 25) / 2));
        for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus})
            EXPECT_TRUE(popup->windowFlags() & flag) << flag;
        EXPECT_TRUE(popup->testAttribute(Qt::WA_ShowWithoutActivating));
        auto* banner = Widget<QLabel>(Form2, "Label1");
        EXPECT_EQ(banner->text(), "Brimlet Now !");
        EXPECT_EQ(popup->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(banner->cursor().shape(), Qt::PointingHandCursor);
        const QImage image = popup->grab().toImage();
        EXPECT_EQ(image.pixelColor(3, 12), QColor(Qt::blue)) << "the left margin";
        int yellow = 0;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y) yellow += image.pixelColor(x, y) == QColor(Qt::yellow);
        EXPECT_GT(yellow, 150) << "the caption is drawn in yellow";

        // The control panel: a fixed dialog frame with a close box only.
        Click(banner);
        ASSERT_TRUE(OnScreen(Form1));
        QWidget* panel = Native(*Form1);
        EXPECT_EQ(panel->windowTitle(), "Brimlet - Control Panel");
        EXPECT_EQ(panel->size(), QSize(417, 201));
        EXPECT_EQ(panel->minimumSize(), panel->maximumSize()) << "not resizable";
        EXPECT_TRUE(panel->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(panel->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(panel->pos(), QPoint(260, 164));
        EXPECT_EQ(Widget<QLabel>(Form1, "Label2")->palette().color(QPalette::Window), QColor(Qt::yellow));
        EXPECT_TRUE(Widget<QPushButton>(Form1, "Button1")->isDefault());
        EXPECT_EQ(Widget<QRadioButton>(Form1, "RadioButton6")->parentWidget(), Widget(Form1, "GroupBox1"));

        // The About window: resizing moves and stretches nothing.
        Click(Widget(Form1, "Button3"));
        ASSERT_TRUE(OnScreen(Form3));
        QWidget* about = Native(*Form3);
        EXPECT_EQ(about->windowTitle(), "About Brimlet");
        EXPECT_EQ(about->frameGeometry().size(), QSize(544, 361)) << "the whole window, frame included";
        const QRect ok = Widget(Form3, "Button1")->geometry();
        about->resize(700, 500);
        EXPECT_EQ(Widget(Form3, "Button1")->geometry(), ok);

        for (const TForm* form : {static_cast<TForm*>(Form2), static_cast<TForm*>(Form1), static_cast<TForm*>(Form3)}) {
            EXPECT_TRUE(Native(*form)->windowIcon().availableSizes().contains(QSize(32, 32))) << form->Name();
            // Whatever face the fonts resolved to, no text is cut off.
            for (const auto& control : form->Controls()) {
                QWidget* widget = Native(*control);
                const QString what = QString::fromStdString(form->Name() + "." + control->Name());
                // With the packaged faces, each text is drawn at its layout's height, in one face per font.
                const Font font = control->EffectiveFont();
                const QFontInfo drawn(widget->font());
                EXPECT_EQ(drawn.pixelSize(), -font.height) << what.toStdString();
                EXPECT_EQ(widget->font().stretch(), QFont::AnyStretch) << what.toStdString();
                EXPECT_EQ(drawn.family().toStdString(), kFaces.at(font.name)) << what.toStdString() << " " << font.name;
                ExpectTextFits(*widget, what.toStdString());
            }
        }
    }});
}

// Every window in every language: each text fits its control, at the layout's font or shrunk by
// the backend's rule; under Arabic each window is mirrored, its controls at the layout's
// distance from the right edge, and the banner stays centred. A screen reader meets the
// controls of each window, frame by frame, top to bottom and, along a row, in the language's
// direction: right to left under Arabic, as the mirrored window shows them.
class QtLanguages : public QtProgram, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        unsetenv("LANGUAGE");
        unsetenv("LC_ALL");
    }
};

TEST_P(QtLanguages, EveryTextFitsAndRightToLeftMirrors) {
    const std::string language = GetParam();
    const bool mirrored = language == "ar";
    setenv("LANGUAGE", language.c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    run({[&] {
        Form1->SetVisible(true);
        Form3->SetVisible(true);
        EXPECT_NE(Native(*Form3)->windowTitle(), "About Brimlet") << "the catalogue is in use";
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(Native(*Form2)->pos(), QPoint((screen.width() - 191) / 2, (screen.height() - 25) / 2));
        for (const TForm* form : {static_cast<TForm*>(Form2), static_cast<TForm*>(Form1), static_cast<TForm*>(Form3)}) {
            ASSERT_TRUE(OnScreen(form)) << form->Name();
            for (const auto& control : form->Controls()) {
                QWidget& widget = *Native(*control);
                const std::string what = language + " " + form->Name() + "." + control->Name();
                ExpectTextFits(widget, what);
                EXPECT_EQ(widget.isRightToLeft(), mirrored) << what;
                const Bounds& b = control->Layout().bounds;
                const int left = mirrored ? widget.parentWidget()->width() - b.left - widget.width() : b.left;
                EXPECT_EQ(widget.x(), left) << what;
            }
            std::function<void(QAccessibleInterface&)> readInOrder = [&](QAccessibleInterface& parent) {
                for (int i = 0; i < parent.childCount(); ++i) {
                    QAccessibleInterface& child = *parent.child(i);
                    if (i > 0) {
                        const QRect before = parent.child(i - 1)->rect(), at = child.rect();
                        const bool along = mirrored ? before.right() > at.right() : before.left() < at.left();
                        EXPECT_TRUE(before.top() < at.top() || (before.top() == at.top() && along))
                            << language << " " << form->Name() << ": "
                            << parent.child(i - 1)->text(QAccessible::Name).toStdString() << " before "
                            << child.text(QAccessible::Name).toStdString();
                    }
                    readInOrder(child);
                }
            };
            readInOrder(*QAccessible::queryAccessibleInterface(Native(*form)));
        }
    }});
}

INSTANTIATE_TEST_SUITE_P(Catalogues, QtLanguages,
                         ::testing::Values("de", "fr", "es", "it", "pt_BR", "nl", "pl", "ru", "ja", "zh_CN", "ar"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(QtProgram, RadioButtonsAreExclusiveWithinTheirParentAndFollowTheCore) {
    store->put(kSettingsKey, kDelayValue, Dword(4));
    store->put(kSettingsKey, kSoundValue, Dword(0));
    run({[&] {
        // The panel is built at its first show, from the choice that the load made meanwhile.
        Click(Widget(Form2, "Label1"));
        ASSERT_TRUE(OnScreen(Form1));
        auto* sixty = Widget<QRadioButton>(Form1, "RadioButton4");
        auto* off = Widget<QRadioButton>(Form1, "RadioButton7");
        EXPECT_TRUE(sixty->isChecked()) << "the load checked the stored choice";
        EXPECT_TRUE(off->isChecked());
        EXPECT_FALSE(Widget<QRadioButton>(Form1, "RadioButton2")->isChecked());
        auto* fortyFive = Widget<QRadioButton>(Form1, "RadioButton3");
        auto* on = Widget<QRadioButton>(Form1, "RadioButton6");
        Click(fortyFive);
        EXPECT_TRUE(fortyFive->isChecked());
        EXPECT_TRUE(Form1->RadioButton3.Checked());
        EXPECT_FALSE(sixty->isChecked());
        EXPECT_FALSE(Form1->RadioButton4.Checked());
        EXPECT_TRUE(off->isChecked()) << "the sound buttons are a group of their own";
        Click(on);
        EXPECT_TRUE(on->isChecked());
        EXPECT_FALSE(off->isChecked());
        EXPECT_TRUE(fortyFive->isChecked());
        Click(on);
        EXPECT_TRUE(on->isChecked()) << "a click on the checked button keeps it checked";

        // The core unchecks a button on its own, and Qt follows.
        Form1->RadioButton3.SetChecked(false);
        EXPECT_FALSE(fortyFive->isChecked());
        Form1->RadioButton3.SetChecked(true);

        Click(Widget(Form1, "Button1"));
        EXPECT_FALSE(OnScreen(Form1));
        EXPECT_EQ(stored(kDelayValue), Dword(3));
        EXPECT_EQ(stored(kSoundValue), Dword(1));
    }});
}

TEST_F(QtProgram, ASettingFixedByPolicyIsDrawnDisabledAndTakesNoClick) {
    store->setPolicy("Software\\Policies\\QuorwickSoftware\\BL", {{kSoundValue, Dword(0)}});
    run({[&] {
        Click(Widget(Form2, "Label1"));
        ASSERT_TRUE(OnScreen(Form1));
        auto* on = Widget<QRadioButton>(Form1, "RadioButton6");
        auto* off = Widget<QRadioButton>(Form1, "RadioButton7");
        EXPECT_FALSE(on->isEnabled());
        EXPECT_FALSE(off->isEnabled());
        EXPECT_TRUE(off->isChecked());
        EXPECT_NE(on->palette().color(QPalette::Disabled, QPalette::WindowText),
                  on->palette().color(QPalette::Active, QPalette::WindowText))
            << "the caption is greyed too";
        EXPECT_TRUE(Widget(Form1, "RadioButton1")->isEnabled());
        Click(on);
        EXPECT_TRUE(off->isChecked());
        EXPECT_TRUE(Form1->RadioButton7.Checked());
    }});
}

TEST_F(QtProgram, AClickOnThePopupOpensThePanelAndADoubleClickHidesBoth) {
    // On the label, and on the popup's own margin left of it.
    for (const QPoint at : {QPoint(95, 12), QPoint(3, 12)}) {
        store->reset();
        run({[&] {
            QWindow* popup = Native(*Form2)->windowHandle();
            store->put(kSettingsKey, kDelayValue, Dword(4));  // behind the program's back
            QTest::mouseClick(popup, Qt::LeftButton, {}, at);
            EXPECT_TRUE(OnScreen(Form1)) << at.x();
            EXPECT_TRUE(OnScreen(Form2)) << "the popup waits for its own timer";
            QTest::mouseDClick(popup, Qt::LeftButton, {}, at);
            EXPECT_FALSE(OnScreen(Form2)) << at.x();
            EXPECT_FALSE(OnScreen(Form1)) << at.x();
            EXPECT_EQ(stored(kDelayValue), Dword(4)) << "the panel's save as it hid writes only what the user changed";
        }});
    }
}

TEST_F(QtProgram, TheKeyboardDoesWhatTheCoreSays) {
    enum Outcome { Nothing, Applied, Closed, About };
    struct Case {
        const char* focus;  // the control that has the focus when the key comes
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Outcome outcome;
    };
    const Case cases[] = {
        {"RadioButton3", Qt::Key_Return, {}, Applied},  // the default button
        {"Button1", Qt::Key_Enter, {}, Applied},
        {"Button3", Qt::Key_Return, {}, About},  // the focused button, not the default one
        {"Button2", Qt::Key_Return, {}, Closed},
        {"RadioButton3", Qt::Key_Escape, {}, Nothing},
        {"RadioButton3", Qt::Key_S, Qt::AltModifier, Nothing},  // a frame's key
        {"RadioButton3", Qt::Key_X, Qt::AltModifier, Nothing},
        {"RadioButton3", Qt::Key_B, Qt::AltModifier, About},
        {"RadioButton3", Qt::Key_B, {}, About},  // alone, on a radio button
        {"Button2", Qt::Key_B, {}, About},       // alone, on another button
        {"Button1", Qt::Key_C, {}, Closed},
    };
    for (const Case& c : cases) {
        store->reset();
        const std::string what =
            std::string(c.focus) + " " + QKeySequence(c.key | c.modifiers).toString().toStdString();
        run({[&] {
            Click(Widget(Form2, "Label1"));
            ASSERT_TRUE(OnScreen(Form1)) << what;
            Click(Widget(Form1, "RadioButton3"));  // chosen, not applied
            Widget(Form1, c.focus)->setFocus();
            ASSERT_EQ(Form1->ActiveControl()->Name(), c.focus) << what;
            Press(Form1, c.key, c.modifiers);
            EXPECT_EQ(OnScreen(Form1), c.outcome == Nothing || c.outcome == About) << what;
            EXPECT_EQ(OnScreen(Form3), c.outcome == About) << what;
            const std::optional<RegistryValue> written = c.outcome == Applied ? std::optional(Dword(3)) : std::nullopt;
            EXPECT_EQ(stored(kDelayValue), written) << what << ": only an applied choice is written";
            EXPECT_EQ(Form1->Timer1.Interval(), c.outcome == Applied ? 2700000 : 1800000) << what;
            EXPECT_EQ(Native(*Form1)->focusWidget(), Widget(Form1, c.focus)) << what << ": keys leave the focus";
        }});
    }
}

TEST_F(QtProgram, TabAndTheArrowsMoveTheFocusAndTheCheck) {
    run({[&] {
        Click(Widget(Form2, "Label1"));
        EXPECT_TRUE(Widget(Form1, "RadioButton2")->hasFocus()) << "the checked delay button is the first stop";
        Press(Form1, Qt::Key_Down);
        EXPECT_TRUE(Widget<QRadioButton>(Form1, "RadioButton3")->isChecked());
        EXPECT_TRUE(Widget(Form1, "RadioButton3")->hasFocus());
        Press(Form1, Qt::Key_Tab);
        EXPECT_TRUE(Widget(Form1, "Button1")->hasFocus());
        Press(Form1, Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_TRUE(Widget(Form1, "RadioButton3")->hasFocus());
        Press(Form1, Qt::Key_Space);
        EXPECT_TRUE(OnScreen(Form1)) << "Space on a radio button only checks it";
        Widget(Form1, "Button3")->setFocus();
        Press(Form1, Qt::Key_Space);
        EXPECT_TRUE(OnScreen(Form3)) << "Space presses the focused button";
    }});
}

// Tab walks the focus from the checked delay button over the three push buttons; the control
// with the focus looks different from the same control without it.
TEST_F(QtProgram, TheFocusIsDrawn) {
    run({[&] {
        Click(Widget(Form2, "Label1"));
        const std::vector<const char*> stops = {"RadioButton2", "Button1", "Button2", "Button3"};
        std::map<std::string, QImage> focused, unfocused;
        for (const char* stop : stops) {
            ASSERT_TRUE(Widget(Form1, stop)->hasFocus()) << stop;
            for (const char* control : stops)
                (control == stop ? focused : unfocused)[control] = Widget(Form1, control)->grab().toImage();
            Press(Form1, Qt::Key_Tab);
        }
        for (const char* control : stops) EXPECT_NE(focused[control], unfocused[control]) << control;
    }});
}

TEST_F(QtProgram, AHintComesUpWhereTheMouseRests) {
    run({[&] {
        // The offscreen platform tells no window when the mouse comes in: the label is told.
        QWidget* label = Widget(Form2, "Label1");
        const QPoint at = label->mapToGlobal(QPoint(20, 10));
        QCursor::setPos(at);
        QEnterEvent enter(QPointF(20, 10), QPointF(20, 10), at);
        QApplication::sendEvent(label, &enter);
        EXPECT_TRUE(Eventually([] { return QToolTip::isVisible(); }));
        EXPECT_EQ(QToolTip::text(), "Click to change timing...");
        EXPECT_TRUE(Eventually([] { return !QToolTip::isVisible(); })) << "and goes after a while";
    }});
}

// The reminder's wake-up comes from the backend's clock: a short period shows how exactly.
TEST_F(QtProgram, TheWakeUpComesOnTime) {
    run({[&] {
        Click(Widget(Form2, "Label1"), true);
        ASSERT_FALSE(OnScreen(Form2));
        QElapsedTimer elapsed;
        elapsed.start();
        Form1->Timer1.SetInterval(50);
        ASSERT_TRUE(Eventually([] { return OnScreen(Form2); }));
        EXPECT_GE(elapsed.elapsed(), 50);
        EXPECT_LT(elapsed.elapsed(), 1000);
        EXPECT_EQ(Form1->Timer1.Interval(), 1800000) << "the show handling ran and set the period again";
    }});
}

// Whether the sound library is in the process's memory.
bool SoundLibraryLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libcanberra") != std::string::npos) return true;
    return false;
}

// The processes that this one started and that are still there.
int Children() {
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    int count = 0;
    for (int pid; children >> pid;) ++count;
    return count;
}

// The show handling asks for four alerts at once; they sound one after the other, each once the
// one before has ended, and none with the sound off. They play in a process of the alerts' own,
// which ends after them: the sound library never comes into the program.
TEST_F(QtProgram, TheAlertsPlayOneAfterTheOtherInAProcessThatEndsAfterThem) {
    const std::string log = QDir::tempPath().toStdString() + "/brimlet-sounds-" + std::to_string(getpid());
    setenv("BRIMLET_TEST_SOUND_LOG", log.c_str(), 1);
    const auto played = [&] {
        std::ifstream file(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    };
    for (const uint32_t sound : {1u, 0u}) {
        std::remove(log.c_str());
        store->reset();
        store->put(kSettingsKey, kDelayValue, Dword(2));
        store->put(kSettingsKey, kSoundValue, Dword(sound));
        // The checks wait in a step of their own: the alerts go to the player once the loop is back.
        run({[&] { ASSERT_TRUE(OnScreen(Form2)); },
             [&] {
                 const std::vector<std::string> alerts =
                     sound == 1
                         ? std::vector<std::string>{"start", "end", "start", "end", "start", "end", "start", "end"}
                         : std::vector<std::string>{};
                 if (sound == 1) {
                     EXPECT_TRUE(Eventually([&] { return !played().empty(); })) << "the player plays";
                     EXPECT_FALSE(SoundLibraryLoaded()) << "while the player plays";
                     EXPECT_TRUE(Eventually([&] { return played().size() == alerts.size(); }));
                 } else {
                     QTest::qWait(300);
                 }
                 EXPECT_EQ(played(), alerts) << "sound " << sound;
                 EXPECT_TRUE(Eventually([] { return Children() == 0; })) << "the player ends after the alerts";
                 EXPECT_FALSE(SoundLibraryLoaded());
             }});
    }
    std::remove(log.c_str());
    unsetenv("BRIMLET_TEST_SOUND_LOG");
}

TEST_F(QtProgram, TheErrorBoxIsModalAndTheTimersTickWhileItIsOpen) {
    const RegistryValue binary{kRegBinary, {3, 0, 0, 0}};
    store->put(kSettingsKey, kDelayValue, binary);
    // Ticks of the reminder timer while the box is open, at a period of 20 ms.
    const auto ticksWhileOpen = [] {
        Form1->Timer1.SetInterval(20);
        const int64_t from = *Form1->Timer1.Due();
        QTest::qWait(200);
        return int((*Form1->Timer1.Due() - from) / 20);
    };
    int ticksAtStart = 0, ticksFromATick = 0;
    // At start-up the show handling fails before the popup is on the screen.
    onceABoxIsOpen([&] {
        QMessageBox* box = OpenBox();
        EXPECT_EQ(box->windowTitle(), "Brimlet");
        EXPECT_EQ(box->text(), "Invalid data type for 'Delay'");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating)) << "it came up by itself";
        EXPECT_FALSE(OnScreen(Form2));
        ticksAtStart = ticksWhileOpen();
        box->button(QMessageBox::Ok)->click();
    });
    run({[&] {
        EXPECT_TRUE(OnScreen(Form2)) << "the popup comes up after all";
        EXPECT_FALSE(Form2->Timer2.Enabled()) << "and stays";

        // A box that a tick opened, inside the tick, lets the ticks go on as well; the program's
        // windows take no click while it is open.
        Form1->Timer1.SetInterval(30000);
        Click(Widget(Form2, "Label1"), true);
        ASSERT_FALSE(OnScreen(Form2));
        Form1->SetVisible(true);
        onceABoxIsOpen([&] {
            ticksFromATick = ticksWhileOpen();
            Click(Widget(Form1, "Button2"));  // Close
            QTest::qWait(50);
            EXPECT_TRUE(OnScreen(Form1)) << "the panel took no click";
            OpenBox()->button(QMessageBox::Ok)->click();
        });
        Form1->Timer1.SetInterval(20);
        EXPECT_TRUE(Eventually([] { return OnScreen(Form2) && !OpenBox(); }));
    }});
    EXPECT_GE(ticksAtStart, 5);
    EXPECT_GE(ticksFromATick, 5);
}

// The session's end (SIGTERM), the terminal's (SIGHUP) and Ctrl+C (SIGINT).
TEST_F(QtProgram, TheEndOfTheSessionSavesAnOpenPanelAndEndsTheProgram) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        store->reset();
        const int exitCode = run({[&] {
            Click(Widget(Form2, "Label1"));
            ASSERT_TRUE(OnScreen(Form1));
            store->put(kSettingsKey, kDelayValue, Dword(4));  // behind the program's back
            raise(signal);
            EXPECT_TRUE(Eventually([] { return !Form1; })) << signal;
        }});
        EXPECT_EQ(exitCode, 0) << signal;
        EXPECT_EQ(stored(kDelayValue), Dword(4))
            << "the panel's save at the end writes only what the user changed: " << signal;
    }
}

TEST_F(QtProgram, TheEndOfTheSessionClosesAnOpenErrorBoxFirst) {
    store->put(kSettingsKey, kDelayValue, RegistryValue{kRegBinary, {3, 0, 0, 0}});
    bool boxWasOpen = false;
    onceABoxIsOpen([&] {
        boxWasOpen = true;
        raise(SIGTERM);
    });
    const int exitCode =
        run({[] { EXPECT_TRUE(Eventually([] { return !Form2; })) << "the end came once the box had closed"; }});
    EXPECT_TRUE(boxWasOpen);
    EXPECT_EQ(exitCode, 0);
}

// A framed window's place: the frame's corner where it is wanted, the frame in the screen's
// pixels and the window in Qt's, kept within the work area at its first show.
TEST(ClientArea, PlacesTheWholeWindowFrameIncluded) {
    const QMargins frame(4, 24, 4, 4);  // left, top, right, bottom, as the window manager tells
    const QRect screen(0, 0, 1280, 800), halfScreen(0, 0, 640, 400);
    // clang-format off
    struct Case {
        const char* what;
        QPoint corner;
        QSize size;
        bool outerSize;
        QMargins frame;
        qreal scale;
        std::optional<QRect> workArea;
        QRect client;
    } cases[] = {
        {"the panel: its client area, framed", {260, 164}, {417, 201}, false, frame, 1, screen, {264, 188, 417, 201}},
        {"About: its whole window", {368, 219}, {544, 361}, true, frame, 1, screen, {372, 243, 536, 333}},
        {"no frame", {368, 219}, {544, 361}, true, {}, 1, screen, {368, 219, 544, 361}},
        {"at twice the scale, the frame is half as many of Qt's pixels", {48, 19}, {544, 361}, true, frame, 2,
         halfScreen, {50, 31, 540, 347}},
        // 260 + 2 + 417 + 2 > 640: the whole window moves left to the work area's edge.
        {"the panel at twice the scale, moved into the screen", {260, 164}, {417, 201}, false, frame, 2, halfScreen,
         {221, 176, 417, 201}},
        {"at one and a half", {154, 96}, {544, 361}, true, frame, 1.5, QRect(0, 0, 853, 533), {157, 112, 538, 342}},
        {"a dock at the top", {260, 10}, {417, 201}, false, frame, 1, QRect(0, 40, 1280, 760), {264, 64, 417, 201}},
        {"larger than the work area: its top-left corner within it", {-30, -30}, {900, 700}, false, frame, 1,
         QRect(0, 0, 800, 600), {4, 24, 900, 700}},
        {"shown again where the user left it, partly off the screen", {1200, -10}, {417, 201}, false, frame, 1,
         std::nullopt, {1204, 14, 417, 201}},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(ClientArea(c.corner, c.size, c.outerSize, c.frame, c.scale, c.workArea), c.client) << c.what;
}

}  // namespace
