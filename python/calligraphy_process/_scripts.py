"""The five scripts, in the order every part of the recognizer uses: class
index of the network, script index of the vote, block of master ids."""

SCRIPTS = ("seal", "clerical", "regular", "running", "cursive")
SCRIPT_NAMES_ZH = ("篆书", "隶书", "楷书", "行书", "草书")
N_SCRIPTS = len(SCRIPTS)
