// The "Tarvix FTP Sites" dialog: the remembered sites, their fields and what to do with them.
#pragma once

#include <QDialog>
#include <vector>

#include "session/sites/Site.h"
#include "session/sites/SiteKeyring.h"
#include "session/sites/SiteStore.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace tarvix::ui {

class fmVelmor;

class SitesDialog : public QDialog {
    Q_OBJECT

public:
    explicit SitesDialog(fmVelmor& window);

    // The buttons' steps, callable as the buttons call them.
    void newSite();
    void addCurrent();
    void deleteSite();
    void save();
    void connectSite();
    void importFrom(const QString& path);

    const std::vector<Site>& sites() const { return sites_; }
    void select(const QString& name);

    QListWidget* list = nullptr;
    QLineEdit* txtName = nullptr;
    QLineEdit* txtServer = nullptr;
    QLineEdit* txtUser = nullptr;
    QLineEdit* txtPassword = nullptr;
    QLineEdit* txtRemoteFolder = nullptr;
    QLineEdit* txtLocalFolder = nullptr;
    QCheckBox* chkPassive = nullptr;
    QRadioButton* optBin = nullptr;
    QRadioButton* optAscii = nullptr;
    QSpinBox* spnConnections = nullptr;
    QPushButton* cmdNew = nullptr;
    QPushButton* cmdAddCurrent = nullptr;
    QPushButton* cmdDelete = nullptr;
    QPushButton* cmdImport = nullptr;
    QPushButton* cmdSave = nullptr;
    QPushButton* cmdConnect = nullptr;
    QPushButton* cmdClose = nullptr;

private:
    void createControls();
    void reload();
    void showSite(int row);
    Site fieldsSite() const;
    void fillFields(const Site& site);
    int indexOf(const QString& name) const;
    // Keeps the password; the first failure in this dialog says why, once.
    void keepPassword(const QString& siteName, const QString& password);
    bool writeSites();
    void refreshList(const QString& selectName);

    fmVelmor& window_;
    SiteStore store_;
    SiteKeyring keyring_;
    std::vector<Site> sites_;
    QString shownName_;  // the site the fields came from; empty for a new one
    bool keyringFailureShown_ = false;
};

}  // namespace tarvix::ui
