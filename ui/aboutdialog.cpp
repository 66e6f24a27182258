/*
 * Builds the dialog's widgets on construction and deletes the record afterwards.
 */
#include "aboutdialog.h"

#include "aboutdialogform.h"

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent), ui(new AboutDialogForm)
{
    ui->setupUi(this);
}

AboutDialog::~AboutDialog()
{
    delete ui;
}
