#include "platform/QtPlatform.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <exception>

#include "platform/Clock.h"

namespace {

void PresentWithQt(const BoxRequest& request)
{
    QMessageBox box;
    box.setWindowTitle(request.title);
    box.setText(request.text);
    box.setStandardButtons(QMessageBox::Ok);
    if (request.kind == BoxRequest::Kind::Error) {
        box.setIcon(QMessageBox::Critical);
    } else {
        box.setIcon(QMessageBox::NoIcon);
        box.adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            box.move(screen->availableGeometry().center() - box.rect().center());
    }
    box.exec();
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

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(ApplicationTitle);
    setApplicationDisplayName(ApplicationTitle);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowErrorBox(MessageOf(error));
    }
    return false;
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

void ConnectClick(QAbstractButton* button, std::function<void()> handler)
{
    // The error is caught here, inside the slot: it must not unwind through Qt's frames.
    QObject::connect(button, &QAbstractButton::clicked, button, [handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception& error) {
            ShowErrorBox(MessageOf(error));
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

QString FormatElapsed(std::int64_t milliseconds)
{
    // Take the hour's width and the separator from the locale's long time format, such as
    // "HH:mm:ss t" or "h:mm:ss AP t"; the designator and the zone do not apply to a duration.
    const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    const qsizetype hour = format.indexOf(QRegularExpression("[hH]"));
    bool twoDigitHour = true;
    QString separator = ":";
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
