/*
 * Builds AppConfig's address sets. compiled() copies the built-in addresses. forBases() starts
 * from those and swaps each address's base prefix for a new one, leaving every time limit at its
 * default.
 */
#include "appconfig.h"

#include "constants.h"

AppConfig AppConfig::compiled()
{
    AppConfig config;
    config.urlInitial = Constants::urlInitial;
    config.urlUpdate = Constants::urlUpdate;
    config.urlCheckAccess = Constants::urlCheckAccess;
    config.urlUsers = Constants::urlUsers;
    config.probeHost = Constants::probeHost;
    return config;
}

AppConfig AppConfig::forBases(const QString &membershipBase, const QString &contentBase,
                              const QString &probeHost)
{
    AppConfig config = compiled();
    auto rebase = [](const QString &url, const QString &from, const QString &to) -> QString {
        return to + url.mid(from.size());
    };
    config.urlInitial = rebase(config.urlInitial, Constants::contentBaseUrl, contentBase);
    config.urlUpdate = rebase(config.urlUpdate, Constants::contentBaseUrl, contentBase);
    config.urlCheckAccess = rebase(config.urlCheckAccess, Constants::membershipBaseUrl,
                                   membershipBase);
    config.urlUsers = rebase(config.urlUsers, Constants::membershipBaseUrl, membershipBase);
    config.probeHost = probeHost;
    return config;
}
