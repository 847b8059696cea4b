#!/usr/bin/python3
"""Checks the MCP tool catalogue and tool results with the jsonschema package.

Usage: validate_tool_schemas.py DOCUMENT
DOCUMENT: {"tools": [tool as tools/list gives it, ...],
           "results": [{"tool": name, "structured": value}, ...]}

Every input and output schema must be a valid schema under draft-07 and
2020-12, and every structured result must validate against its tool's output
schema under both. Prints one line per problem; exits 1 when there is one.
"""
import json
import sys

import jsonschema

DRAFTS = {"draft-07": jsonschema.Draft7Validator, "2020-12": jsonschema.Draft202012Validator}


def main(path):
    with open(path, encoding="utf-8") as handle:
        document = json.load(handle)
    problems = []
    tools = {tool["name"]: tool for tool in document["tools"]}
    for name, tool in tools.items():
        for key in ("inputSchema", "outputSchema"):
            for draft, validator in DRAFTS.items():
                try:
                    validator.check_schema(tool[key])
                except jsonschema.exceptions.SchemaError as error:
                    problems.append(f"{name} {key} is no {draft} schema: {error.message}")
    for result in document["results"]:
        name = result["tool"]
        if name not in tools:
            problems.append(f"result of unknown tool {name}")
            continue
        for draft, validator in DRAFTS.items():
            for error in validator(tools[name]["outputSchema"]).iter_errors(result["structured"]):
                location = "/".join(str(part) for part in error.absolute_path)
                problems.append(f"{name} result at /{location} ({draft}): {error.message}")
    for problem in problems:
        print(problem)
    print(f"checked {len(tools)} tools and {len(document['results'])} results: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
