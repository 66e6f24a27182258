/*
 * A dialog that owns its form record by raw pointer, deleted on destruction.
 */
#ifndef ABOUTDIALOG_H
#define ABOUTDIALOG_H

#include <QDialog>

class AboutDialogForm;

class AboutDialog : public QDialog
{
public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

private:
    friend class TestAboutDialog;
    AboutDialogForm *ui;
};

#endif
