// Our layer of the desktop services on Qt Widgets: the application object, the message
// and error boxes, and the user's number and time formats.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/Messages.h"

class QAbstractButton;
class QLocale;
class QMessageBox;

// The title that captions the program's boxes.
inline constexpr const char* ApplicationTitle = "Reliability";

// The application object, titled ApplicationTitle. Errors of the commands are caught
// where they are dispatched, by ConnectClick.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
};

// A box the program asks to show: a plain message (OK, no icon, centred on the screen)
// or an error (error icon, OK).
struct BoxRequest {
    enum class Kind { Message, Error };
    Kind kind;
    QString title;
    QString text;
};

// Shows a box and returns once the user has closed it. Replaceable, so that tests can
// record boxes instead of waiting for a click; returns the presenter it replaced.
using BoxPresenter = std::function<void(const BoxRequest&)>;

// The message box that shows request, ready to run; its text is plain, never markup.
std::unique_ptr<QMessageBox> MakeBox(const BoxRequest& request);
BoxPresenter SetBoxPresenter(BoxPresenter presenter);

// Shows text in a modal message box (OK button, no icon, centred on the screen).
void ShowMessageBox(const QString& text);

// Shows an error's message, with a full stop added, in a modal error box.
void ShowErrorBox(const QString& message);

// Shows the error box for error: its message, or OutOfMemoryText for std::bad_alloc.
// Any other kind of error passes through.
void ReportError(const std::exception_ptr& error);

// Runs handler when button is clicked; an error escaping it goes to the error box and
// the window goes on.
void ConnectClick(QAbstractButton* button, std::function<void()> handler);

// The message sink of the window: every message becomes a message box.
class MessageBoxSink : public MessageSink {
public:
    void ShowMessage(const std::string& text) override;
};

// The user's decimal separator ('.' or ','), from LC_ALL, LC_NUMERIC or LANG.
char DecimalSeparator();

// A duration in whole seconds as hours, the locale's time separator, and two-digit minutes
// and seconds, in the locale's digits; the hour has two digits where the locale's long
// time format writes two. Nothing else of the format (day-time designator, time zone).
QString FormatElapsed(std::int64_t milliseconds, const QLocale& locale);

// The same in the user's locale.
QString FormatElapsed(std::int64_t milliseconds);
