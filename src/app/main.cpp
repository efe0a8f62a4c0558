/*
 * Shows the main form and returns the event loop's exit status.
 */
#include "platform/QtPlatform.h"
#include "window/ReliabilityUnit.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    TMainForm form;  // becomes MainForm
    form.show();
    return application.exec();
}
