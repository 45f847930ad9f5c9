// A host built against the installed tree only.
#include <QVKFilters.h>

#include <cstdio>

int main() {
    CQVKClientServices services;
    services.tileWidth = 64;
    QVKInitializeDefaultClientServices(&services);
    QVKInitializeDefaultClientServices(nullptr);
    std::puts("consumer linked and called QVKInitializeDefaultClientServices");
    return 0;
}
