// The "Nouveau devis" card's working copy of the form: its first values, the next number once
// known, its lines and live totals. Submitting hands the form to the journey.
import { initialQuoteForm, readIssuer, type QuoteForm } from "./quoteForm";
import { quoteTotals } from "./quoteNumbers";

export class QuoteCardDraft {
  form = $state<QuoteForm>() as QuoteForm;
  readonly totals = $derived(quoteTotals(this.form.lignes, Number(this.form.tauxTva)));

  constructor(lastForm: QuoteForm | null, storage: Pick<Storage, "getItem">, today: Date = new Date()) {
    this.form = initialQuoteForm(lastForm, readIssuer(storage), today);
  }

  /** The next number arrives later; it fills the field only while the user left it empty. */
  offerNumber(next: string): void {
    if (this.form.numeroDevis === "") this.form.numeroDevis = next;
  }

  addLine(): void {
    this.form.lignes.push({ designation: "", qte: 1, pu_ht: 0 });
  }

  /** The last line stays. */
  removeLine(index: number): void {
    if (this.form.lignes.length > 1) this.form.lignes.splice(index, 1);
  }

  canSubmit(writing: boolean): boolean {
    return this.form.clientNom.trim() !== "" && !writing;
  }

  snapshot(): QuoteForm {
    return $state.snapshot(this.form) as QuoteForm;
  }
}
