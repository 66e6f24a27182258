#ifndef ABOUTDIALOGFORM_H
#define ABOUTDIALOGFORM_H

class QDialog;
class QDialogButtonBox;
class QLabel;
class QVBoxLayout;
class QWidget;

// The About dialog's widget tree; the widgets belong to the dialog.
class AboutDialogForm
{
public:
    QWidget *layoutWidget;
    QVBoxLayout *verticalLayout;
    QLabel *label1;
    QLabel *label2;
    QDialogButtonBox *buttonBox;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

#endif
