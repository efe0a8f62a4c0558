#include "platform/QtPlatform.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTime>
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

// The locale's long time format without its day-time designator ("AP", "a") and time zone
// ("t"), which do not belong to a duration: "h:mm:ss AP t" becomes "h:mm:ss". Quoted
// literals ("HH 'h' mm") are kept as they are.
QString DurationFormat(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && (c == 'a' || c == 'A' || c == 't')) {
            if (i + 1 < format.size() && (format[i + 1] == 'p' || format[i + 1] == 'P'))
                ++i;
            continue;
        }
        kept += c;
    }
    return kept.simplified();
}

}  // namespace

QString FormatElapsed(std::int64_t milliseconds)
{
    const QLocale locale = QLocale::system();
    const std::int64_t seconds = milliseconds < 0 ? 0 : milliseconds / 1000;
    const QString format = DurationFormat(locale);
    if (seconds < 24 * 3600 && format.contains('s')) {
        const QTime time(static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                         static_cast<int>(seconds % 60));
        return locale.toString(time, format);
    }
    // A day or more does not fit a time of day: hours, minutes and seconds with the
    // separator that follows the hour in the locale's format.
    const qsizetype hour = format.indexOf(QRegularExpression("[hH]"));
    QString separator = ":";
    bool twoDigitHour = true;
    if (hour >= 0) {
        qsizetype end = hour;
        while (end < format.size() && format[end].toLower() == 'h')
            ++end;
        twoDigitHour = end - hour >= 2;
        const qsizetype minute = format.indexOf('m', end);
        if (minute > end)
            separator = format.mid(end, minute - end).remove('\'');
    }
    return QString::fromStdString(
        FormatDuration(milliseconds, separator.toStdString(), twoDigitHour));
}
