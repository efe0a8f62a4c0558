#include "platform/QtPlatform.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <exception>
#include <memory>
#include <new>

#include "platform/Clock.h"
#include "platform/Errors.h"

namespace {

void PresentWithQt(const BoxRequest& request)
{
    const std::unique_ptr<QMessageBox> box = MakeBox(request);
    box->exec();
}

BoxPresenter& Presenter()
{
    static BoxPresenter presenter = PresentWithQt;
    return presenter;
}

QString MessageOf(const std::exception& error)
{
    return QString::fromStdString(error.what());
}

}  // namespace

std::unique_ptr<QMessageBox> MakeBox(const BoxRequest& request)
{
    auto box = std::make_unique<QMessageBox>();
    box->setWindowTitle(request.title);
    // The texts quote what the user typed: never read them as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(request.text);
    box->setStandardButtons(QMessageBox::Ok);
    if (request.kind == BoxRequest::Kind::Error) {
        box->setIcon(QMessageBox::Critical);
    } else {
        box->setIcon(QMessageBox::NoIcon);
        box->adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            box->move(screen->availableGeometry().center() - box->rect().center());
    }
    return box;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(ApplicationTitle);
    setApplicationDisplayName(ApplicationTitle);
}

BoxPresenter SetBoxPresenter(BoxPresenter presenter)
{
    BoxPresenter previous = std::move(Presenter());
    Presenter() = std::move(presenter);
    return previous;
}

void ShowMessageBox(const QString& text)
{
    Presenter()(BoxRequest{BoxRequest::Kind::Message, ApplicationTitle, text});
}

void ShowErrorBox(const QString& message)
{
    Presenter()(BoxRequest{BoxRequest::Kind::Error, ApplicationTitle, message + "."});
}

void ReportError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        ShowErrorBox(OutOfMemoryText);
    } catch (const std::exception& caught) {
        ShowErrorBox(MessageOf(caught));
    }
}

void ConnectClick(QAbstractButton* button, std::function<void()> handler)
{
    // The error is caught here, inside the slot: it must not unwind through Qt's frames.
    QObject::connect(button, &QAbstractButton::clicked, button, [handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception&) {
            ReportError(std::current_exception());
        }
    });
}

void MessageBoxSink::ShowMessage(const std::string& text)
{
    ShowMessageBox(QString::fromStdString(text));
}

char DecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    return point == "," ? ',' : '.';
}

namespace {

// The hour field of the locale's long time format (outside quoted literals): whether it
// writes two digits, and the separator that follows it: the first run of characters
// between the hour and the minute that are neither letters nor blanks (":" in "HH:mm",
// "." in "H.mm"), or ":" when the format has none ("h시 m분").
struct HourField {
    bool twoDigits = false;
    QString separator = ":";
};

HourField HourFieldOf(const QString& format)
{
    HourField field;
    bool quoted = false;
    qsizetype hour = -1;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == '\'')
            quoted = !quoted;
        else if (!quoted && (format[i] == 'h' || format[i] == 'H')) {
            hour = i;
            break;
        }
    }
    if (hour < 0)
        return field;
    qsizetype end = hour;
    while (end < format.size() && format[end].toLower() == 'h')
        ++end;
    field.twoDigits = end - hour >= 2;
    QString separator;
    for (qsizetype i = end; i < format.size() && format[i] != 'm'; ++i) {
        const QChar c = format[i];
        if (c == '\'' || c.isLetter() || c.isSpace()) {
            if (!separator.isEmpty())
                break;
            continue;
        }
        separator += c;
    }
    if (!separator.isEmpty())
        field.separator = separator;
    return field;
}

}  // namespace

QString FormatElapsed(std::int64_t milliseconds, const QLocale& locale)
{
    const HourField field = HourFieldOf(locale.timeFormat(QLocale::LongFormat));
    const std::string ascii =
        FormatDuration(milliseconds, field.separator.toStdString(), field.twoDigits);
    // Digits in the locale's own script.
    QString shown;
    for (const QChar c : QString::fromStdString(ascii))
        shown += c.isDigit() ? locale.toString(c.digitValue()) : QString(c);
    return shown;
}

QString FormatElapsed(std::int64_t milliseconds)
{
    return FormatElapsed(milliseconds, QLocale::system());
}
