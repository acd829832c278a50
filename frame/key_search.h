// The dispatch key search. It computes, for a query, the earliest row of the dispatch table
// whose key occurs anywhere in the query: what searching the query for each key in turn, in
// table order, would find, but in one pass over the query, one table step per byte.
#pragma once

// The row that a query reaches, counted from 1 in the order of quentar_dispatch_keys; 0 when
// it holds no key.
int DispatchRowFor(const char* query);
