/*
 * Orders a dependency graph by a depth-first walk with its own stack, so a long chain does not
 * deepen the call stack. A package missing from `visits` has not been reached, one in progress is
 * on the stack, and one that is done is already in the order. An edge back to a package in
 * progress is dropped with a warning, which lets the walk end on cyclic input.
 */
#include "update/dependency_order.hpp"

#include <set>

#include "base/text_format.hpp"
#include "update/package_kind_label.hpp"

namespace tovik {

namespace {

enum class Visit { in_progress, done };

struct Frame {
    PackageKey key;
    std::size_t next_child = 0;
};

const std::vector<PackageKey>& children_of(const DependencyEdges& edges, const PackageKey& key) {
    // Static, because a reference to it is returned; a package without an edge entry is walked as
    // a leaf.
    static const std::vector<PackageKey> none;
    const auto found = edges.find(key);
    return found == edges.end() ? none : found->second;
}

std::string cycle_path(const std::vector<Frame>& stack, const PackageKey& closing) {
    std::string path;
    // The path starts at the root of the walk, not at the cycle: with r -> a -> b and b back to a,
    // it reads r -> a -> b -> a.
    for (const auto& frame : stack) {
        path += package_node_label(frame.key.first, frame.key.second);
        path += " -> ";
    }
    path += package_node_label(closing.first, closing.second);
    return path;
}

}  // namespace

PackageKey package_key(const DeclaredDependency& dependency) { return {dependency.kind, dependency.name}; }

DependencyOrder order_dependency_graph(const ResolvedPackages& resolved, const DependencyEdges& edges) {
    DependencyOrder result;
    std::map<PackageKey, Visit> visits;
    std::set<std::string> reported;
    for (const auto& [root, unused] : resolved) {
        if (visits.contains(root)) continue;
        visits[root] = Visit::in_progress;
        std::vector<Frame> stack{{root, 0}};
        while (!stack.empty()) {
            Frame& top = stack.back();
            const auto& children = children_of(edges, top.key);
            if (top.next_child < children.size()) {
                // The position advances before the push, so the walk resumes at the next child.
                // `top` must not be used after `push_back`, which may move the stack's elements.
                const PackageKey child = children[top.next_child++];
                const auto visit = visits.find(child);
                if (visit == visits.end()) {
                    visits[child] = Visit::in_progress;
                    stack.push_back({child, 0});
                } else if (visit->second == Visit::in_progress) {
                    std::string path = cycle_path(stack, child);
                    // A child listed twice yields the same path twice; only the first is reported.
                    if (reported.insert(path).second)
                        result.warnings.push_back(format_text("检测到依赖环，已跳过环上的边并继续: {}", path));
                }
            } else {
                // Marked before the key is moved out on the next line. For a -> b -> a, b finishes
                // first and the order is b, a.
                visits[top.key] = Visit::done;
                result.order.push_back(std::move(top.key));
                stack.pop_back();
            }
        }
    }
    return result;
}

}  // namespace tovik
