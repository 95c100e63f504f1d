// The questions the login puts to the stored credentials (a password prompt, the prompts of a
// keyboard-interactive round), each with its answer buffer. Answers are secrets: freeing the
// list wipes every answer buffer over its whole size.
//
// Threads: a list belongs to one connection's thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct ssh_prompt {
    char* prompt;
    int echo;
    char* result; // the answer buffer, answer_size bytes
    uint64_t answer_size;
};

struct ssh_prompt_list {
    int for_server;
    char* name;
    int show_name;
    char* instructions;
    int show_instructions;
    uint64_t n_prompts;
    ssh_prompt** prompts;
    void* owner;
    int reserved;
};

// A list for the server (for_server 1) with no texts and no prompts.
ssh_prompt_list* ssh_prompt_list_new(void* owner);
// Takes over the prompt text (from ssh_alloc) and appends the prompt with a zero-filled answer
// buffer of answer_size bytes.
void ssh_prompt_add(ssh_prompt_list* list, char* prompt, int echo, size_t answer_size);
// Wipes and frees every answer, then the texts, the prompts and the list; null is ignored.
void ssh_prompt_list_free(ssh_prompt_list* list);
