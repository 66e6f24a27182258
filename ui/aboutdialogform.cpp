/*
 * Builds a fixed-size modal box with a heading, a credits text and an Ok button stacked in one
 * column. setupUi creates the widgets, stores their pointers in the record and then calls
 * retranslateUi, which fills in the texts through those pointers. The pointers have no initial
 * values, so setupUi has to run before retranslateUi or any other use of them.
 */
#include "aboutdialogform.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QLabel>
#include <QMetaObject>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <QWidget>

void AboutDialogForm::setupUi(QDialog *dialog)
{
    // A name the caller has already given is kept.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName("AboutDialog");
    dialog->resize(400, 300);
    QSizePolicy dialogPolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    dialogPolicy.setHorizontalStretch(0);
    dialogPolicy.setVerticalStretch(0);
    // A fresh policy starts with this flag off, so the dialog's current value is carried over
    // before the policy is replaced.
    dialogPolicy.setHeightForWidth(dialog->sizePolicy().hasHeightForWidth());
    dialog->setSizePolicy(dialogPolicy);
    dialog->setMinimumSize(QSize(400, 300));
    dialog->setMaximumSize(QSize(400, 300));
    dialog->setModal(true);

    layoutWidget = new QWidget(dialog);
    layoutWidget->setObjectName("layoutWidget");
    // The dialog itself has no layout, so this rectangle does not adapt; it fits because the size
    // is pinned to 400 by 300. It ends at x 391 and y 291, leaving 10 pixels above and 9 below.
    layoutWidget->setGeometry(QRect(0, 10, 391, 281));

    verticalLayout = new QVBoxLayout(layoutWidget);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    label1 = new QLabel(layoutWidget);
    label1->setObjectName("label1");
    label1->setMaximumSize(QSize(16777215, 16777215));
    QFont headingFont;
    headingFont.setPointSize(20);
    headingFont.setWeight(QFont::Bold);
    label1->setFont(headingFont);
    label1->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(label1);

    label2 = new QLabel(layoutWidget);
    label2->setObjectName("label2");
    label2->setMinimumSize(QSize(0, 0));
    label2->setMaximumSize(QSize(16777215, 16777215));
    QFont creditsFont;
    creditsFont.setPointSize(14);
    label2->setFont(creditsFont);
    label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label2->setMargin(10);
    verticalLayout->addWidget(label2);

    buttonBox = new QDialogButtonBox(layoutWidget);
    buttonBox->setObjectName("buttonBox");
    QSizePolicy boxPolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    boxPolicy.setHorizontalStretch(0);
    boxPolicy.setVerticalStretch(0);
    boxPolicy.setHeightForWidth(buttonBox->sizePolicy().hasHeightForWidth());
    buttonBox->setSizePolicy(boxPolicy);
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);

    // Indexes follow the order of the addWidget calls, so these lines come after them. Height is
    // shared roughly 1:5:1 in favour of the credits.
    verticalLayout->setStretch(0, 1);
    verticalLayout->setStretch(1, 5);
    verticalLayout->setStretch(2, 1);

    retranslateUi(dialog);
    // Ok has the accept role, so a click emits accepted, and accept() hides the dialog and ends
    // its exec().
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    QMetaObject::connectSlotsByName(dialog);
}

void AboutDialogForm::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("AboutDialog", "关于", nullptr));
    label1->setText(QCoreApplication::translate("AboutDialog", "Quorvane V1.0", nullptr));
    label2->setText(QCoreApplication::translate("AboutDialog",
                                                "Quorvane：书体识别与书法家浏览\n"
                                                "篆隶字形训练素材：汉典（CC0 1.0）\n"
                                                "\n"
                                                "深度学习：Pytorch\n"
                                                "图像识别：OpenCV\n"
                                                "UI系统：Qt6\n"
                                                "\n"
                                                "资料整理自互联网",
                                                nullptr));
}
