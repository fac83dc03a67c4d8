/*
 * A thread-local pointer names the documents in use; scopes save, replace and restore it.
 */
#include "manifest/local_documents.hpp"

namespace tovik {

namespace {

thread_local LocalDocuments* thread_documents = nullptr;

}  // namespace

ScopedLocalDocuments::ScopedLocalDocuments(LocalDocuments& documents) : previous_(thread_documents) {
    thread_documents = &documents;
}

ScopedLocalDocuments::~ScopedLocalDocuments() { thread_documents = previous_; }

LocalDocuments* current_local_documents() { return thread_documents; }

RunLocalDocuments::RunLocalDocuments() {
    // scope_ is destroyed before own_, so the pointer is restored while the documents still exist.
    if (!current_local_documents()) scope_.emplace(own_);
}

}  // namespace tovik
