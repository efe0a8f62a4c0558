// The main window: the network, the requirement, the generator counts and the results.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

class TMainForm : public QWidget {
public:
    explicit TMainForm(QWidget* parent = nullptr);

    QLineEdit* EditKAO;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* EditFO;
    QLabel* Label3;
    QLineEdit* PEdit;
    QLabel* Label14;
    QLineEdit* Edit7;
    QLabel* Label24;
    QLineEdit* Edit8;
    QPushButton* Button3;
    QLineEdit* Edit1;
    QLabel* Label4;
    QLabel* Label5;
    QPushButton* Button6;
    QLabel* Label21;
    QLabel* Label25;
    QLabel* Fact5BRecLab;
    QLabel* Fact5BSLab;
    QLabel* Label16;
    QLineEdit* Edit3;
    QLabel* Label6;
    QLabel* Label7;

    // Reads the network and the requirement, checks the network, decides and shows the
    // answer, the elapsed time and RecursionCount. Sets RecursionCount to 0 first.
    void Button6Click();  // Calculate
    // Writes a random connected network of the asked size into EditKAO and EditFO.
    void Button3Click();  // Generate NM Graph
};

// The one main window of the program.
extern TMainForm* MainForm;
