// The main window: the network, the requirement, the generator counts and the results.
#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

class TMainForm : public QWidget {
public:
    // The new window becomes MainForm, until it is destroyed.
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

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

    // Reads the network and the requirement, checks the network, then decides on a
    // thread of its own while the window stays responsive (both buttons disabled, busy
    // cursor; Escape stops it). When it ends, shows the answer, the elapsed time and
    // RecursionCount, or says that it was stopped and changes no result. Sets
    // RecursionCount to 0 first.
    void Button6Click();  // Calculate
    // Writes a random connected network of the asked size into EditKAO and EditFO.
    void Button3Click();  // Generate NM Graph

    // True while a decision runs.
    bool Calculating() const;
    // Asks the running decision to stop; it ends soon after, as Escape does.
    void StopCalculation();

protected:
    // Closing the window ends a running decision first.
    void closeEvent(QCloseEvent* event) override;

private:
    struct Calculation;
    // Shows the outcome of the decision that has just ended and makes the window ready.
    void FinishCalculation();
    // Stops the running decision, if any, and waits for its thread.
    void EndCalculation();

    std::unique_ptr<Calculation> calculation_;
};

// The one main window of the program.
extern TMainForm* MainForm;

struct Graph;

// Fills g from the texts of MainForm's EditKAO, EditFO and (when EditFO is not empty)
// PEdit, in that order. Throws ConversionError at the first text that is not a number;
// changes no field.
void ReadGraph(Graph& g);

// Writes the KAO and FO lists of g into MainForm's EditKAO and EditFO; P is not shown.
void ShowGraph(const Graph& g);
