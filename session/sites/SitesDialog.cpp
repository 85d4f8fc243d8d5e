// The sites dialog's controls and steps; the connecting itself is the main window's.
#include "session/sites/SitesDialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "local/DirListBox.h"
#include "main/fmVelmor.h"
#include "session/sites/FileZillaImport.h"

namespace tarvix::ui {

namespace {
const QString kTitle = QStringLiteral("Tarvix FTP");
}  // namespace

SitesDialog::SitesDialog(fmVelmor& window)
    : QDialog(&window), window_(window), store_(SiteStore::defaultPath()) {
    setWindowTitle(QStringLiteral("Tarvix FTP Sites"));
    createControls();
    reload();
}

void SitesDialog::createControls() {
    list = new QListWidget(this);
    list->setAccessibleName(QStringLiteral("Sites"));
    txtName = new QLineEdit(this);
    txtServer = new QLineEdit(this);
    txtUser = new QLineEdit(this);
    txtPassword = new QLineEdit(this);
    txtPassword->setEchoMode(QLineEdit::Password);
    txtRemoteFolder = new QLineEdit(this);
    txtLocalFolder = new QLineEdit(this);
    chkPassive = new QCheckBox(QStringLiteral("Passive FTP syntax"), this);
    optBin = new QRadioButton(QStringLiteral("Binary"), this);
    optAscii = new QRadioButton(QStringLiteral("Ascii"), this);
    spnConnections = new QSpinBox(this);
    spnConnections->setRange(Site::kMinConnections, Site::kMaxConnections);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name:"), txtName);
    form->addRow(QStringLiteral("Server:"), txtServer);
    form->addRow(QStringLiteral("User Name:"), txtUser);
    form->addRow(QStringLiteral("Password:"), txtPassword);
    form->addRow(QStringLiteral("Remote folder:"), txtRemoteFolder);
    form->addRow(QStringLiteral("Local folder:"), txtLocalFolder);
    form->addRow(chkPassive);
    auto* type = new QHBoxLayout;
    type->addWidget(optBin);
    type->addWidget(optAscii);
    form->addRow(type);
    form->addRow(QStringLiteral("Connections:"), spnConnections);

    const auto button = [this](const char* text, void (SitesDialog::*step)()) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, step);
        return b;
    };
    cmdNew = button("New Site", &SitesDialog::newSite);
    cmdAddCurrent = button("Add Current", &SitesDialog::addCurrent);
    cmdDelete = button("Delete", &SitesDialog::deleteSite);
    cmdImport = new QPushButton(QStringLiteral("Import..."), this);
    connect(cmdImport, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, QStringLiteral("Import from FileZilla"), FileZillaImport::defaultPath(),
            QStringLiteral("FileZilla sites (*.xml)"));
        if (!path.isEmpty())
            importFrom(path);
    });
    cmdSave = button("Save", &SitesDialog::save);
    cmdConnect = button("Connect", &SitesDialog::connectSite);
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b :
         {cmdNew, cmdAddCurrent, cmdDelete, cmdImport, cmdSave, cmdConnect, cmdClose})
        buttons->addWidget(b);
    auto* top = new QHBoxLayout;
    top->addWidget(list, 1);
    top->addLayout(form, 2);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(buttons);

    connect(list, &QListWidget::currentRowChanged, this, &SitesDialog::showSite);
}

void SitesDialog::reload() {
    SiteStore::Loaded loaded = store_.load();
    if (!loaded.error.isEmpty())
        window_.messageBoxes().show(
            loaded.error + QStringLiteral("\r\nThe file was left as it is; no site "
                                          "is saved until it is mended."),
            kTitle, MsgButtons::Ok, MsgIcon::Exclamation);
    sites_ = std::move(loaded.sites);
    refreshList(sites_.empty() ? QString() : sites_.front().name);
}

void SitesDialog::refreshList(const QString& selectName) {
    const QSignalBlocker block(list);
    list->clear();
    for (const Site& s : sites_)
        list->addItem(s.name);
    const int row = indexOf(selectName);
    list->setCurrentRow(row);
    showSite(row);
}

int SitesDialog::indexOf(const QString& name) const {
    for (std::size_t i = 0; i < sites_.size(); ++i)
        if (sites_[i].name == name)
            return static_cast<int>(i);
    return -1;
}

void SitesDialog::select(const QString& name) {
    list->setCurrentRow(indexOf(name));
}

void SitesDialog::showSite(int row) {
    if (row < 0 || row >= static_cast<int>(sites_.size())) {
        shownName_.clear();
        fillFields(Site{});
        return;
    }
    shownName_ = sites_[static_cast<std::size_t>(row)].name;
    fillFields(sites_[static_cast<std::size_t>(row)]);
}

void SitesDialog::fillFields(const Site& s) {
    txtName->setText(s.name);
    txtServer->setText(s.server);
    txtUser->setText(s.user);
    // A kept password stays in the keyring until it is needed.
    txtPassword->clear();
    txtRemoteFolder->setText(s.remoteFolder);
    txtLocalFolder->setText(s.localFolder);
    chkPassive->setChecked(s.passive);
    optBin->setChecked(s.binary);
    optAscii->setChecked(!s.binary);
    spnConnections->setValue(s.connections);
}

Site SitesDialog::fieldsSite() const {
    Site s;
    s.name = txtName->text().trimmed();
    s.server = txtServer->text().trimmed();
    s.user = txtUser->text();
    s.remoteFolder = txtRemoteFolder->text();
    s.localFolder = txtLocalFolder->text();
    s.passive = chkPassive->isChecked();
    s.binary = !optAscii->isChecked();
    s.connections = spnConnections->value();
    return s;
}

void SitesDialog::newSite() {
    const QSignalBlocker block(list);
    list->setCurrentRow(-1);
    shownName_.clear();
    fillFields(Site{});
    txtName->setFocus();
}

void SitesDialog::addCurrent() {
    newSite();
    Site s;
    s.server = window_.txtServer->text();
    s.name = s.server;
    s.user = window_.txtUser->text();
    s.passive = window_.chkPassive->isChecked();
    s.binary = !window_.optAscii->isChecked();
    s.localFolder = window_.Dir1->path();
    fillFields(s);
    txtPassword->setText(window_.txtPassword->text());
}

void SitesDialog::keepPassword(const QString& siteName, const QString& password) {
    const SiteKeyring::Result kept = keyring_.store(siteName, password);
    if (kept.ok || keyringFailureShown_)
        return;
    keyringFailureShown_ = true;
    window_.messageBoxes().show(
        QStringLiteral("The password could not be kept in the system keyring: ") + kept.error +
            QStringLiteral(". It will be asked for when you connect."),
        kTitle, MsgButtons::Ok, MsgIcon::Exclamation);
}

bool SitesDialog::writeSites() {
    QString error;
    if (store_.save(sites_, &error))
        return true;
    window_.messageBoxes().show(error, kTitle, MsgButtons::Ok, MsgIcon::Exclamation);
    return false;
}

void SitesDialog::save() {
    const Site s = fieldsSite();
    if (s.name.isEmpty() || s.server.isEmpty()) {
        window_.messageBoxes().show(QStringLiteral("Please enter a site name and a server!"),
                                    kTitle, MsgButtons::Ok, MsgIcon::Exclamation);
        return;
    }
    QString password = txtPassword->text();
    const int old = indexOf(shownName_);
    if (old >= 0 && shownName_ != s.name) {
        // A renamed site takes its kept password along.
        if (password.isEmpty())
            password = keyring_.read(shownName_).value_or(QString());
        keyring_.remove(shownName_);
        sites_.erase(sites_.begin() + old);
    }
    if (const int same = indexOf(s.name); same >= 0)
        sites_[static_cast<std::size_t>(same)] = s;
    else
        sites_.push_back(s);
    if (!writeSites())
        return;
    if (!password.isEmpty())
        keepPassword(s.name, password);
    refreshList(s.name);
    window_.refreshServerCompletions();
}

void SitesDialog::deleteSite() {
    const int row = indexOf(shownName_);
    if (row < 0)
        return;
    sites_.erase(sites_.begin() + row);
    if (!writeSites())
        return;
    keyring_.remove(shownName_);
    refreshList(sites_.empty() ? QString() : sites_.front().name);
    window_.refreshServerCompletions();
}

void SitesDialog::connectSite() {
    const Site s = fieldsSite();
    if (s.server.isEmpty())
        return;
    QString password = txtPassword->text();
    if (password.isEmpty() && !s.name.isEmpty()) {
        if (auto kept = keyring_.read(s.name))
            password = *kept;
    }
    // SFTP may log in with keys and an empty password: asking is for the user who kept none.
    if (password.isEmpty()) {
        const std::optional<QString> typed = window_.inputDialogs().getPassword(
            kTitle, QStringLiteral("Password for ") + s.user + QLatin1Char('@') + s.server +
                        QLatin1Char(':'));
        if (!typed)
            return;
        password = *typed;
    }
    hide();
    window_.ConnectSite(s, password);
}

void SitesDialog::importFrom(const QString& path) {
    const FileZillaImport::Result read = FileZillaImport::read(path);
    if (!read.error.isEmpty()) {
        window_.messageBoxes().show(QStringLiteral("Nothing was imported: ") + read.error, kTitle,
                                    MsgButtons::Ok, MsgIcon::Exclamation);
        return;
    }
    std::vector<const FileZillaImport::Entry*> withPassword;
    QStringList unread;
    for (const FileZillaImport::Entry& e : read.entries) {
        if (const int same = indexOf(e.site.name); same >= 0)
            sites_[static_cast<std::size_t>(same)] = e.site;
        else
            sites_.push_back(e.site);
        if (e.password)
            withPassword.push_back(&e);
        else if (e.passwordEncrypted)
            unread << e.site.name + QStringLiteral(" (under FileZilla's master password)");
    }
    if (!writeSites())
        return;
    int kept = 0;
    for (const FileZillaImport::Entry* e : withPassword) {
        const SiteKeyring::Result r = keyring_.store(e->site.name, *e->password);
        if (r.ok)
            ++kept;
        else
            unread << e->site.name + QStringLiteral(" (") + r.error + QLatin1Char(')');
    }
    QString text = QStringLiteral("Imported %1 sites. %2 passwords are now in the system keyring.")
                       .arg(read.entries.size())
                       .arg(kept);
    if (!unread.isEmpty())
        text += QStringLiteral(" %1 passwords could not be read: ").arg(unread.size()) +
                unread.join(QStringLiteral(", ")) + QLatin1Char('.');
    window_.messageBoxes().show(text, kTitle, MsgButtons::Ok, MsgIcon::None);
    refreshList(read.entries.empty() ? QString() : read.entries.front().site.name);
    window_.refreshServerCompletions();
}

}  // namespace tarvix::ui
