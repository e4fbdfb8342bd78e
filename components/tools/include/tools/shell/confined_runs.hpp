#pragma once
// Which projects have a confined command running, so that a program the back end runs outside
// the sandbox there waits until none can change the repository under it.
#include <core/error.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace zv::tools {

// Held for as long as one confined command of `project` runs (a background job's whole life).
// Made while the project's repository is held by an unconfined git, it waits for that git first.
class ConfinedRun {
public:
    explicit ConfinedRun(std::filesystem::path project);
    ~ConfinedRun();
    ConfinedRun(ConfinedRun const&) = delete;
    ConfinedRun& operator=(ConfinedRun const&) = delete;

private:
    std::filesystem::path m_project;
};

// Held while an unconfined git runs on the repository spanning `folders` (its work tree and
// common folder): no confined command of a project overlapping them runs meanwhile.
class RepositoryHold {
public:
    RepositoryHold(RepositoryHold const&) = delete;
    RepositoryHold& operator=(RepositoryHold const&) = delete;
    ~RepositoryHold();

private:
    friend Result<std::unique_ptr<RepositoryHold>> hold_resolved_places(
        std::vector<std::filesystem::path> places, std::chrono::milliseconds wait);
    explicit RepositoryHold(std::vector<std::filesystem::path> folders);
    std::vector<std::filesystem::path> m_folders;
};

// Waits up to `wait` for the confined commands of overlapping projects to end; refused with a
// text naming the project still running one.
Result<std::unique_ptr<RepositoryHold>> hold_repository(
    std::vector<std::filesystem::path> folders, std::chrono::milliseconds wait);
// The same for places already resolved (canonical, holding no link), taken as given: a link
// planted meanwhile cannot move the hold elsewhere.
Result<std::unique_ptr<RepositoryHold>> hold_resolved_places(
    std::vector<std::filesystem::path> places, std::chrono::milliseconds wait);

} // namespace zv::tools
